// SPDX-License-Identifier: MIT
// ShellExecuteW: which file it hands on, what it answers, and that "open" reaches the desktop.
#include "shellstandin.h"
#include "winapi.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

namespace {

std::u16string wide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

int shell(const QString& verb, const QString& file, const QString& params = QString(),
          const QString& dir = QString(), int show = SW_SHOW)
{
    const std::u16string v = wide(verb), f = wide(file), p = wide(params), d = wide(dir);
    HINSTANCE h = ShellExecuteW(nullptr, verb.isNull() ? nullptr : v.c_str(), f.c_str(),
                                params.isNull() ? nullptr : p.c_str(), dir.isNull() ? nullptr : d.c_str(),
                                show);
    return int(reinterpret_cast<intptr_t>(h));
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

// Stands in for the desktop: QDesktopServices hands "file" URLs to it instead of xdg-open.
class Desktop : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    QList<QThread*> threads;
public slots:
    void open(const QUrl& url)
    {
        opened.append(url);
        threads.append(QThread::currentThread());
    }
};

class TestShell : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    QList<ShellStandIn::Call> calls_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        oldCwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        touch(dir_.filePath("Software User Manual.pdf"));
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        touch(dir_.filePath("out/data.xls"));
        touch(dir_.filePath("out/notes.txt"));

        // A desktop of our own: PDF and Excel files have an application, nothing else has. The
        // system's type database stays visible, its applications do not.
        const QString config = dir_.filePath("xdg/config");
        const QString data = dir_.filePath("xdg/data");
        const QString types = dir_.filePath("xdg/types");
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(data + "/applications") && QDir().mkpath(types));
        QVERIFY(QFile::link("/usr/share/mime", types + "/mime"));
        writeFile(config + "/mimeapps.list",
                  "[Default Applications]\napplication/pdf=mvtest.desktop\napplication/vnd.ms-excel=mvtest.desktop\n");
        writeFile(data + "/applications/mvtest.desktop",
                  "[Desktop Entry]\nType=Application\nName=mvtest\nExec=true %f\n"
                  "MimeType=application/pdf;application/vnd.ms-excel;\n");
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", config.toLocal8Bit());
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        qputenv("XDG_DATA_DIRS", types.toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    void cleanupTestCase() { QDir::setCurrent(oldCwd_); }

    void init()
    {
        calls_.clear();
        ShellStandIn::setObserver([this](const ShellStandIn::Call& c) { calls_.append(c); });
    }

    void cleanup() { ShellStandIn::setObserver({}); }

    void results_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<int>("result");      // 0: any success above 32
        QTest::addColumn<QString>("resolved"); // relative to the test folder
        QTest::newRow("relative to the working folder") << "open" << "Software User Manual.pdf" << QString() << 0
                                                        << "Software User Manual.pdf";
        QTest::newRow("null verb opens") << QString() << "out/data.xls" << QString() << 0 << "out/data.xls";
        QTest::newRow("verb in capitals") << "OPEN" << "out/data.xls" << QString() << 0 << "out/data.xls";
        QTest::newRow("backslashes") << "open" << "out\\data.xls" << QString() << 0 << "out/data.xls";
        QTest::newRow("given directory") << "open" << "data.xls" << "out" << 0 << "out/data.xls";
        QTest::newRow("explore a folder") << "explore" << "out" << QString() << 0 << "out";
        QTest::newRow("missing file") << "open" << "nothing.pdf" << QString() << int(SE_ERR_FNF) << QString();
        QTest::newRow("missing folder") << "open" << "nowhere/x.pdf" << QString() << int(SE_ERR_PNF) << QString();
        QTest::newRow("empty name") << "open" << "" << QString() << int(SE_ERR_FNF) << QString();
        QTest::newRow("verb without association") << "print" << "out/data.xls" << QString()
                                                  << int(SE_ERR_NOASSOC) << "out/data.xls";
    }

    void results()
    {
        QFETCH(QString, verb);
        QFETCH(QString, file);
        QFETCH(QString, directory);
        QFETCH(int, result);
        QFETCH(QString, resolved);
        const int r = shell(verb, file, QString(), directory);
        if (result == 0)
            QVERIFY2(r > 32, qPrintable(QString::number(r)));
        else
            QCOMPARE(r, result);
        QCOMPARE(calls_.size(), 1);
        QCOMPARE(calls_[0].result, r);
        QCOMPARE(calls_[0].resolved,
                 resolved.isEmpty() ? QString() : QFileInfo(dir_.filePath(resolved)).absoluteFilePath());
    }

    void callIsReportedAsMade()
    {
        QVERIFY(shell("open", "out/data.xls", QString(), QString(), SW_SHOW) > 32);
        QVERIFY(shell("open", "out/data.xls", "-x", dir_.path(), SW_SHOWMAXIMIZED) > 32);
        QCOMPARE(calls_.size(), 2);
        QCOMPARE(calls_[0].verb, "open");
        QCOMPARE(calls_[0].file, "out/data.xls");
        QVERIFY(calls_[0].parameters.isNull());
        QVERIFY(calls_[0].directory.isNull());
        QCOMPARE(calls_[0].showCommand, 5);
        QCOMPARE(calls_[1].parameters, "-x");
        QCOMPARE(calls_[1].directory, dir_.path());
        QCOMPARE(calls_[1].showCommand, 3);
    }

    void openReachesTheDesktop()
    {
        ShellStandIn::setObserver({});
        Desktop desktop;
        QDesktopServices::setUrlHandler("file", &desktop, "open");
        QVERIFY(shell("open", "Software User Manual.pdf") > 32);
        QCOMPARE(shell("open", "missing.pdf"), int(SE_ERR_FNF));  // nothing to hand on
        // An address is handed on as it is, not looked up as a file.
        QDesktopServices::setUrlHandler("https", &desktop, "open");
        QVERIFY(shell("open", "https://example.invalid/manual") > 32);
        QDesktopServices::unsetUrlHandler("https");

        // From another thread the call still reaches the desktop on the GUI thread.
        int fromThread = 0;
        QThread* worker = QThread::create([&] { fromThread = shell("open", "out\\data.xls"); });
        worker->start();
        QTRY_VERIFY(worker->isFinished());
        delete worker;
        QDesktopServices::unsetUrlHandler("file");

        QVERIFY(fromThread > 32);
        QCOMPARE(desktop.opened.size(), 3);
        QCOMPARE(desktop.opened[0], QUrl::fromLocalFile(dir_.filePath("Software User Manual.pdf")));
        QCOMPARE(desktop.opened[1], QUrl("https://example.invalid/manual"));
        QCOMPARE(desktop.opened[2], QUrl::fromLocalFile(dir_.filePath("out/data.xls")));
        QCOMPARE(desktop.threads[2], qApp->thread());
    }

    void documentWithoutApplicationIsNotHandedOn()
    {
        // As on Windows, an unassociated type fails at once instead of starting an opener that fails
        // where nobody sees it.
        ShellStandIn::setObserver({});
        Desktop desktop;
        QDesktopServices::setUrlHandler("file", &desktop, "open");
        QCOMPARE(shell("open", "out/notes.txt"), int(SE_ERR_NOASSOC));
        QVERIFY(shell("open", "out/data.xls") > 32);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(dir_.filePath("out/data.xls"))}));
    }

    void desktopWithoutHandlerFails()
    {
        // A desktop that cannot open the document makes the call fail as an unassociated file.
        ShellStandIn::setObserver({});
        Desktop refusing;
        QDesktopServices::setUrlHandler("file", &refusing, "noSuchSlot");
        QCOMPARE(shell("open", "out/data.xls"), int(SE_ERR_NOASSOC));
        QDesktopServices::unsetUrlHandler("file");
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
