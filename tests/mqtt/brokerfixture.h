// SPDX-License-Identifier: MIT
// Debian's mosquitto started by a test on a free loopback port with a configuration of the
// test's own, and a subscriber over libmosquitto that keeps every message it gets.
#pragma once

#include <mosquitto.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <mutex>

#include <pwd.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

// A child that goes with the test: a test that crashes leaves no broker behind.
class ChildProcess : public QProcess
{
protected:
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGKILL); }
    QT_WARNING_POP
};

class TestBroker
{
public:
    TestBroker() = default;
    ~TestBroker() { kill(); }

    // Starts on a free port (the same port again after a kill); false with the broker's words.
    bool start(QString* why)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (m_port == 0 || attempt > 0) {
                QTcpServer probe;
                probe.listen(QHostAddress::LocalHost, 0);
                m_port = probe.serverPort();
            }
            QFile conf(m_dir.filePath(QStringLiteral("broker.conf")));
            conf.open(QIODevice::WriteOnly);
            // Started by root, mosquitto would become a user who cannot read the test's folder.
            const passwd* me = getpwuid(getuid());
            // Its log into a file: a pipe nobody empties would stop the broker once it is full.
            QFile::remove(logFile());
            conf.write(QStringLiteral("user %1\nlistener %2 127.0.0.1\npersistence false\nlog_dest file %3\n"
                                      "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
                           .arg(QString::fromLocal8Bit(me ? me->pw_name : "root"))
                           .arg(m_port)
                           .arg(logFile())
                           .toUtf8());
            conf.write(m_extra);
            conf.write(m_users ? "allow_anonymous false\npassword_file " + QFile::encodeName(passwordFile()) + "\n"
                               : QByteArray("allow_anonymous true\n"));
            conf.close();
            m_process.setProcessChannelMode(QProcess::MergedChannels);
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_output.clear();
            m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
            QDeadlineTimer deadline(30000);
            while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning
                   && !m_output.contains("running")) {
                m_process.waitForFinished(20);
                QFile log(logFile());
                if (log.open(QIODevice::ReadOnly))
                    m_output = log.readAll();
            }
            if (m_output.contains("running"))
                return true;
            kill();
        }
        *why = QString::fromLocal8Bit(m_output);
        return false;
    }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    // Logins from now on (a password file made by mosquitto_passwd); a running broker takes
    // them with reload().
    bool setUsers(const QList<QPair<QString, QString>>& users)
    {
        QFile::remove(passwordFile());
        for (const auto& u : users) {
            QStringList args{QStringLiteral("-b"), passwordFile(), u.first, u.second};
            if (!QFile::exists(passwordFile()))
                args.prepend(QStringLiteral("-c"));
            if (QProcess::execute(QStringLiteral("mosquitto_passwd"), args) != 0)
                return false;
        }
        QFile::setPermissions(passwordFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_users = true;
        return true;
    }
    // Lines of configuration of the test's own, from the next start.
    void setExtraConfig(const QByteArray& lines) { m_extra = lines; }
    void reload() { ::kill(pid_t(m_process.processId()), SIGHUP); }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

private:
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("passwords")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("broker.log")); }

    QTemporaryDir m_dir;
    bool m_users = false;
    QByteArray m_extra;
    ChildProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// A client on the broker that subscribes to one filter and keeps what comes, in order.
class TestSubscriber
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    explicit TestSubscriber(const QString& filter) : m_filter(filter.toUtf8())
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_client, [](mosquitto* m, void* obj, int rc) {
            auto* self = static_cast<TestSubscriber*>(obj);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, self->m_filter.constData(), 1);
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* obj, int, int, const int*) {
            auto* self = static_cast<TestSubscriber*>(obj);
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_subscribed;
        });
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* self = static_cast<TestSubscriber*>(obj);
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages.push_back({QString::fromUtf8(msg->topic),
                                        QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen),
                                        msg->retain});
        });
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    }
    ~TestSubscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false); // a cancelled thread would end inside the library
        mosquitto_destroy(m_client);
    }
    void login(const QString& user, const QString& password)
    {
        mosquitto_username_pw_set(m_client, user.toUtf8().constData(), password.toUtf8().constData());
    }
    bool connectTo(int port)
    {
        return mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS
               && mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }
    int subscriptions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_subscribed;
    }
    QVector<Message> messages(const QString& suffix = QString()) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QVector<Message> found;
        for (const Message& m : m_messages)
            if (suffix.isEmpty() || m.topic.endsWith(suffix))
                found << m;
        return found;
    }
    // Publishes as another client would (a press, say), QoS 1.
    void publish(const QString& topic, const QByteArray& payload, bool retain = false)
    {
        const QByteArray t = topic.toUtf8();
        mosquitto_publish(m_client, nullptr, t.constData(), payload.size(), payload.constData(), 1, retain);
    }

private:
    QByteArray m_filter;
    mosquitto* m_client = nullptr;
    mutable std::mutex m_mutex; // guards what the callbacks collect
    int m_subscribed = 0;
    QVector<Message> m_messages;
};
