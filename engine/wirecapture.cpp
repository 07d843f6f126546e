// SPDX-License-Identifier: MIT
#include "wirecapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>

#include "framedecoder.h"
#include "readingrecord.h"

namespace {

// Needs at least one byte. A lone AB counts as a start, since its CD may come with the next chunk.
bool startsFrame(const QByteArray& bytes)
{
    return quint8(bytes.at(0)) == 0xAB && (bytes.size() == 1 || quint8(bytes.at(1)) == 0xCD);
}

} // namespace

// A negative count becomes 0, which add() takes as keeping nothing in memory.
WireCapture::WireCapture(int keep) : m_keep(qMax(0, keep)) {}

WireCapture::~WireCapture() = default;

QStringList WireCapture::header(const QString& program, const QString& model, const QString& cableKind,
                                const QString& path, const QString& serial)
{
    QStringList lines{QStringLiteral("meterview wire capture"), QStringLiteral("program: ") + program,
                      QStringLiteral("model: ") + model, QStringLiteral("cable: ") + cableKind + QLatin1Char(' ') + path};
    if (!serial.isEmpty())
        lines << QStringLiteral("serial: ") + serial;
    return lines;
}

QString WireCapture::line(const Frame& frame)
{
    QString text = record::isoTime(frame.utcMs, frame.offset);
    text += frame.out ? QLatin1String(" out") : QLatin1String(" in");
    text.reserve(text.size() + frame.bytes.size() * 3);
    // Through quint8, because a signed char such as AB would widen to a negative int and print as
    // FFFFFFAB.
    for (char c : frame.bytes)
        text += QString::asprintf(" %02X", unsigned(quint8(c)));
    return text;
}

bool WireCapture::streamTo(const QString& path, const QStringList& header, QString* error)
{
    // A stream still open from an earlier call ends here, as a QFile takes a new name only while
    // closed.
    m_stream.close();
    m_stream.setFileName(path);
    m_streamError.clear();
    // Unbuffered: every line is in the file once written, whatever ends the program.
    if (!m_stream.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = QCoreApplication::translate("WireCapture", "cannot write the capture %1: %2").arg(QDir::toNativeSeparators(path), m_stream.errorString());
        return false;
    }
    QByteArray head;
    for (const QString& l : header)
        head += "# " + l.toUtf8() + '\n';
    if (m_stream.write(head) != head.size()) {
        if (error)
            *error = QCoreApplication::translate("WireCapture", "cannot write the capture %1: %2").arg(QDir::toNativeSeparators(path), m_stream.errorString());
        // Closed only after the message is built, since closing clears the error string.
        m_stream.close();
        return false;
    }
    return true;
}

// The time is that of the cut, not of the first byte's arrival. Streaming comes before the memory
// limit, so it works with m_keep at 0 too.
void WireCapture::add(bool out, const QByteArray& bytes)
{
    const record::Instant now = record::instantOf(QDateTime::currentDateTime());
    Frame frame{now.utcMs, now.offset, out, bytes};
    if (!out)
        ++m_framesIn;
    if (m_stream.isOpen()) {
        const QByteArray text = line(frame).toLatin1() + '\n';
        if (m_stream.write(text) != text.size()) {
            m_streamError = QCoreApplication::translate("WireCapture", "the capture %1 could not be written on: %2")
                                .arg(QDir::toNativeSeparators(m_stream.fileName()), m_stream.errorString());
            // With the stream closed, later frames go to memory only, and the error stays until
            // the next streamTo().
            m_stream.close();
        }
    }
    if (m_keep == 0)
        return;
    // The size grows by one at a time, so it never passes m_keep: with 3 kept, the fourth frame
    // pushes out the first.
    if (int(m_kept.size()) == m_keep) {
        m_kept.pop_front();
        ++m_dropped;
    }
    m_kept.push_back(std::move(frame));
}

void WireCapture::sent(const QByteArray& frame)
{
    if (!frame.isEmpty())
        add(true, frame);
}

void WireCapture::cut(int length)
{
    add(false, m_pending.left(length));
    m_pending.remove(0, length);
}

// Chunks may split or join frames anywhere. Each pass cuts at least one byte or returns to wait
// for more, so the loop ends.
void WireCapture::received(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    m_pending.append(data, length);
    while (!m_pending.isEmpty()) {
        if (!startsFrame(m_pending)) {
            // Noise up to the next header, or all of it but a last byte that may start one.
            int next = m_pending.indexOf("\xAB\xCD", 1);
            if (next < 0)
                next = quint8(m_pending.back()) == 0xAB ? m_pending.size() - 1 : m_pending.size();
            // Never 0: a lone AB passes startsFrame(), so at least two bytes are here when the
            // last is held back. 00 AB cuts 00 and keeps AB.
            cut(next);
            continue;
        }
        if (m_pending.size() < 3)
            return;
        // Two header bytes and the length byte, then as many bytes as it says: AB CD 03 5E 01 D9
        // is 3 + 3 = 6. At most 258, which bounds what stays pending between calls.
        const int n = int(quint8(m_pending.at(2))) + 3;
        if (m_pending.size() >= n) {
            cut(n);
            continue;
        }
        // A header can announce bytes that never come; a complete frame after it shows it was
        // noise, as the driver decides.
        int later = 1;
        while (later + 3 <= m_pending.size() && !completeFrameAt(m_pending, later))
            ++later;
        if (later + 3 > m_pending.size())
            return;
        // With AB CD 20 before AB CD 03 5E 01 D9, 35 bytes are announced but 9 are there; the
        // frame found at 3 makes the first three a line of their own, and the next pass cuts the
        // frame.
        cut(later);
    }
}

// Without this, the leftover bytes would run into the first ones of the next connection.
void WireCapture::flushPending()
{
    if (!m_pending.isEmpty())
        cut(m_pending.size());
}

bool WireCapture::save(const QString& path, const QStringList& header, QString* error) const
{
    QSaveFile file(path);
    // Returning without commit() makes QSaveFile drop its temporary file, so an existing capture
    // at the path stays as it was.
    auto failed = [&] {
        if (error)
            *error = QCoreApplication::translate("WireCapture", "cannot write the capture %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    QByteArray text;
    for (const QString& l : header)
        text += "# " + l.toUtf8() + '\n';
    if (m_dropped > 0)
        text += "# earlier frames: " + QByteArray::number(m_dropped) + " not kept\n";
    for (const Frame& frame : m_kept) {
        text += line(frame).toLatin1();
        text += '\n';
        // Written out in pieces of about 1 MiB, so a long capture is never held whole as text; the
        // rest follows after the loop.
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size())
                return failed();
            text.clear();
        }
    }
    if (file.write(text) != text.size() || !file.commit())
        return failed();
    return true;
}
