// Standard error of meterview-log: on a terminal one status line redrawn in place, with
// events and messages printed above it; elsewhere only the events, one line each.
#pragma once

#include <QString>

namespace cli {

class StatusLine
{
public:
    StatusLine(bool quiet, bool terminal);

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

    bool m_quiet;
    bool m_terminal;
    bool m_shown = false; // a status line is on screen
    QString m_text;
};

// Qt's messages go through the status line, so that they do not tear it.
void installMessageHandler(StatusLine* status);

} // namespace cli
