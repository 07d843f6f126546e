// SPDX-License-Identifier: MIT
#include "win/shellapi.h"
#include "shellstandin.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace {

std::mutex observerMutex;  // guards observer
std::function<void(const ShellStandIn::Call&)> observer;

QString fromWide(LPCWSTR s)
{
    return s ? QString::fromUtf16(s) : QString();
}

HINSTANCE result(int code)
{
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
}

// As on Windows, a document whose type no application is registered for is not opened. The
// desktop's opener would be started all the same and fail later, where nobody hears of it.
bool hasAssociation(const QString& file)
{
    if (QFileInfo(file).isDir())
        return true;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QMimeDatabase().mimeTypeForFile(file).name()});
    if (!query.waitForFinished(10000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return true;  // no answer: leave it to the opener
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

bool openWithDesktop(const QUrl& url)
{
    if (url.isLocalFile() && !hasAssociation(url.toLocalFile()))
        return false;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // No desktop session in this process: ask the desktop's opener directly.
        return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
    }
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        return QDesktopServices::openUrl(url);
    bool ok = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ok = QDesktopServices::openUrl(url); },
                              Qt::BlockingQueuedConnection);
    return ok;
}

} // namespace

namespace ShellStandIn {

void setObserver(std::function<void(const Call&)> o)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(o);
}

} // namespace ShellStandIn

extern "C" HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile,
                                          LPCWSTR lpParameters, LPCWSTR lpDirectory, INT nShowCmd)
{
    ShellStandIn::Call call{fromWide(lpOperation), fromWide(lpFile), fromWide(lpParameters),
                            fromWide(lpDirectory), nShowCmd, QString(), 0};

    // "open" (or no verb) opens a document; "explore" opens a folder. Nothing else is associated.
    const QString verb = call.verb.toLower();
    const bool known = verb.isEmpty() || verb == QLatin1String("open") || verb == QLatin1String("explore");

    QUrl url;
    int code = 42;  // any value above 32 means success
    const QUrl asUrl(call.file, QUrl::StrictMode);
    if (call.file.isEmpty()) {
        code = SE_ERR_FNF;
    } else if (asUrl.isValid() && asUrl.scheme().size() > 1 && !asUrl.isLocalFile()) {
        url = asUrl;  // "http://…" and the like; a one-letter scheme is a drive
    } else {
        QString path = call.file;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QString dir = call.directory;
        dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QFileInfo info(dir.isEmpty() ? QDir::current() : QDir(dir), path);
        if (!info.absoluteDir().exists()) {
            code = SE_ERR_PNF;
        } else if (!info.exists()) {
            code = SE_ERR_FNF;
        } else {
            call.resolved = info.absoluteFilePath();
            url = QUrl::fromLocalFile(call.resolved);
        }
    }
    if (code > 32 && !known)
        code = SE_ERR_NOASSOC;

    std::function<void(const ShellStandIn::Call&)> watcher;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        watcher = observer;
    }
    if (watcher) {
        call.result = code;
        watcher(call);
        return result(code);
    }
    if (code > 32 && !openWithDesktop(url))
        code = SE_ERR_NOASSOC;
    return result(code);
}
