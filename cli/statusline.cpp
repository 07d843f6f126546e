#include "statusline.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

StatusLine* g_status = nullptr;

int terminalWidth()
{
#ifdef Q_OS_UNIX
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QString line = text;
    if (context.category && qstrcmp(context.category, "default") != 0)
        line = QString::fromLatin1(context.category) + QLatin1String(": ") + line;
    if (g_status)
        g_status->message(line);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

StatusLine::StatusLine(bool quiet, bool terminal) : m_quiet(quiet), m_terminal(terminal && !quiet) {}

void StatusLine::put(const QString& line)
{
    if (m_shown)
        std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    if (m_shown) {
        m_shown = false;
        status(m_text);
    }
    std::fflush(stderr);
}

void StatusLine::event(const QString& text)
{
    if (!m_quiet)
        put(QStringLiteral("meterview-log: ") + text);
}

void StatusLine::error(const QString& text)
{
    put(QStringLiteral("meterview-log: ") + text);
}

void StatusLine::message(const QString& text)
{
    put(text);
}

void StatusLine::status(const QString& text)
{
    if (!m_terminal)
        return;
    m_text = text;
    QString line = text;
    const int width = terminalWidth() - 1;
    if (line.size() > width)
        line.truncate(qMax(0, width));
    std::fprintf(stderr, "\r\x1b[K%s", qUtf8Printable(line));
    std::fflush(stderr);
    m_shown = true;
}

void StatusLine::clear()
{
    if (!m_shown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void installMessageHandler(StatusLine* status)
{
    g_status = status;
    qInstallMessageHandler(handler);
}

} // namespace cli
