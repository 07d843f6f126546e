// SPDX-License-Identifier: MIT
#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace mqtt {

// Reads the broker password from a named file or the environment, and keeps the window's own copy
// in a file. programPassword() and storedPassword() both read files through readPasswordFile(),
// which strips the line end that storePassword() appends. The output pointers are written without
// a null check, so callers must pass valid ones.
bool readPasswordFile(const QString& path, QString* password, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--mqtt-password-file %1: %2").arg(path, file.errorString());
        return false;
    }
    // A password is short; a big file is the wrong file.
    QByteArray line = file.readLine(4096);
    // Strips every trailing CR and LF, so "abc\r\n" gives "abc"; spaces remain part of the
    // password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file %1: empty").arg(path);
        return false;
    }
    *password = QString::fromUtf8(line);
    return true;
}

bool programPassword(const QString& file, QString* password, QString* error)
{
    // A named file that fails is an error; there is no fallback to the environment.
    if (!file.isEmpty())
        return readPasswordFile(file, password, error);
    *password = qEnvironmentVariable(passwordVariable);
    return true;
}

QString storedPasswordPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/meterview/mqtt-password");
}

QString storedPassword()
{
    QString password, error;
    // Any read failure, a missing file included, comes back as an empty password and the reason is
    // dropped.
    return readPasswordFile(storedPasswordPath(), &password, &error) ? password : QString();
}

bool storePassword(const QString& password, QString* error)
{
    const QString path = storedPasswordPath();
    if (password.isEmpty()) {
        // Removing a password that was never stored counts as success.
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        *error = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile replaces the target only on commit(), so a failed write leaves the previous
    // password file in place.
    QSaveFile file(path);
    // Owner-only before a byte of it is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(password.toUtf8() + '\n') < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace mqtt
