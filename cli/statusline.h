// SPDX-License-Identifier: MIT
// Standard error of meterview-log: on a terminal one status line redrawn in place, with
// events and messages printed above it; elsewhere only the events, one line each.
#pragma once

#include <QString>

#include <cstdio>
#include <mutex>

namespace cli {

// The text with every control character written as an escape (\t, \n, \r, \xHH; \uHHHH for
// line separators and bidirectional overrides): strings from a device never steer the terminal
// or split a line. Backslashes stay as they are, so interface paths read as they are typed.
QString printable(const QString& text);

// Whether a status line may be drawn on standard error (errFd): a terminal, and not the terminal
// the readings go to (outFd, when readingsThere), where it would end up in front of every line.
bool statusLineFits(int errFd, int outFd, bool readingsThere);

class StatusLine
{
public:
    // terminal: draw the status line (see statusLineFits); out: where it all goes.
    StatusLine(bool quiet, bool terminal, std::FILE* out = stderr);

    bool terminal() const { return m_terminal; }
    // Events, warnings and the summary; nothing with --quiet.
    void event(const QString& text);
    // An error that ends the program: printed even with --quiet.
    void error(const QString& text);
    // The status line (terminal only).
    void status(const QString& text);
    void clear();
    // A line from Qt's logging (the wire debug output with --debug).
    void message(const QString& text);

private:
    void put(const QString& line);
    void drawLocked();

    const bool m_quiet;
    const bool m_terminal;
    std::FILE* const m_out;
    // Qt's messages come from every thread: one line at a time, and the status line redrawn
    // after it by the same hand.
    std::mutex m_mutex; // guards m_shown, m_text and the writes to m_out
    bool m_shown = false; // a status line is on screen
    QString m_text;
};

// Qt's messages go through the status line, so that they do not tear it.
void installMessageHandler(StatusLine* status);

} // namespace cli
