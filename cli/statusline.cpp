// SPDX-License-Identifier: MIT
#include "statusline.h"

#include <QtGlobal>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

std::atomic<StatusLine*> g_status{nullptr};

int terminalWidth(std::FILE* out)
{
#ifdef Q_OS_UNIX
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    (void)out;
#endif
    return 80;
}

bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)          // C0, DEL, C1 (a UTF-8 terminal takes CSI as U+009B)
           || c == 0x2028 || c == 0x2029                  // line and paragraph separators
           || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) // bidirectional overrides
           || (c >= 0xD800 && c <= 0xDFFF);               // half a surrogate pair
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QString line = text;
    if (context.category && qstrcmp(context.category, "default") != 0)
        line = QString::fromLatin1(context.category) + QLatin1String(": ") + line;
    if (StatusLine* status = g_status.load())
        status->message(line);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(printable(line)));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString printable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        int units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        if (!needsEscape(c)) {
            result += text.mid(i, units);
        } else if (c == '\t') {
            result += QLatin1String("\\t");
        } else if (c == '\n') {
            result += QLatin1String("\\n");
        } else if (c == '\r') {
            result += QLatin1String("\\r");
        } else if (c <= 0xFF) {
            result += QString::asprintf("\\x%02x", unsigned(c));
        } else {
            result += QString::asprintf("\\u%04x", unsigned(c));
        }
        i += units - 1;
    }
    return result;
}

bool statusLineFits(int errFd, int outFd, bool readingsThere)
{
#ifdef Q_OS_UNIX
    if (isatty(errFd) != 1)
        return false;
    if (!readingsThere || isatty(outFd) != 1)
        return true;
    struct stat err {}, out {};
    if (fstat(errFd, &err) != 0 || fstat(outFd, &out) != 0)
        return false;
    return err.st_rdev != out.st_rdev;
#else
    (void)errFd;
    (void)outFd;
    (void)readingsThere;
    return false;
#endif
}

StatusLine::StatusLine(bool quiet, bool terminal, std::FILE* out)
    : m_quiet(quiet), m_terminal(terminal && !quiet), m_out(out)
{
}

void StatusLine::put(const QString& line)
{
    const QByteArray text = printable(line).toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shown)
        std::fputs("\r\x1b[K", m_out);
    std::fprintf(m_out, "%s\n", text.constData());
    if (m_shown)
        drawLocked();
    std::fflush(m_out);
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = printable(text);
    drawLocked();
    std::fflush(m_out);
}

void StatusLine::drawLocked()
{
    QString line = m_text;
    const int width = terminalWidth(m_out) - 1;
    if (line.size() > width)
        line.truncate(qMax(0, width));
    std::fprintf(m_out, "\r\x1b[K%s", line.toUtf8().constData());
    m_shown = true;
}

void StatusLine::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_shown)
        return;
    std::fputs("\r\x1b[K", m_out);
    std::fflush(m_out);
    m_shown = false;
}

void installMessageHandler(StatusLine* status)
{
    g_status.store(status);
    qInstallMessageHandler(handler);
}

} // namespace cli
