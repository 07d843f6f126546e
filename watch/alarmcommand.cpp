// SPDX-License-Identifier: MIT
#include "alarmcommand.h"

#include "readingrecord.h"

#include <QProcess>

namespace watch {

// Turns an alarm's command line into a detached process that learns of the reading through its
// environment. startAlarmCommand splits the line with splitCommand, takes the first word as the
// program and the rest as its arguments, and has alarmEnvironment lay the context's variables over
// the system environment. No text from the context enters the words themselves. Nothing is kept
// between calls.
QProcessEnvironment alarmEnvironment(const AlarmContext& c, const QProcessEnvironment& base)
{
    QProcessEnvironment env = base;
    char number[record::numberLength + 1] = {};
    record::formatNumber(c.value, number);
    env.insert(QStringLiteral("METERVIEW_EVENT"), c.event);
    env.insert(QStringLiteral("METERVIEW_RULE"), c.rule);
    env.insert(QStringLiteral("METERVIEW_TIME"), record::isoTime(c.utcMs, c.utcOffset));
    env.insert(QStringLiteral("METERVIEW_VALUE"), QString::fromLatin1(number));
    env.insert(QStringLiteral("METERVIEW_UNIT"), c.unit);
    env.insert(QStringLiteral("METERVIEW_FUNCTION"), c.function);
    env.insert(QStringLiteral("METERVIEW_DISPLAY"), c.display);
    return env;
}

QStringList splitCommand(const QString& command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        // quote holds the character that opened the quotes, and only the same one closes them:
        // "it's" in double quotes is one word. Within double quotes a backslash escapes just a
        // double quote or a backslash, within single quotes nothing.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < command.size()
                     && (command.at(i + 1) == QLatin1Char('"') || command.at(i + 1) == QLatin1Char('\\')))
                word += command.at(++i);
            else
                word += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            // A quote starts a word even with nothing between the quotes, so "" passes on an empty
            // argument.
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < command.size()) {
            // A backslash that ends the line has nothing to escape and is kept as itself by the
            // last branch.
            word += command.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        return {};
    if (inWord)
        words << word;
    return words;
}

bool startAlarmCommand(const QString& command, const AlarmContext& context, QString* error)
{
    QStringList words = splitCommand(command);
    if (words.isEmpty()) {
        if (error)
            *error = QStringLiteral("the command \"%1\" names no program").arg(command);
        return false;
    }
    QProcess process;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    process.setProcessEnvironment(alarmEnvironment(context));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (error)
            *error = QStringLiteral("the command \"%1\" could not be started: %2").arg(command, process.errorString());
        return false;
    }
    return true;
}

} // namespace watch
