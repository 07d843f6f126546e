// SPDX-License-Identifier: MIT
#include "optionsfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace optionsfile {

namespace {
QString chosenPath;  // set once at start-up, before any reader runs; GUI thread only
}

QString path()
{
    if (!chosenPath.isEmpty())
        return chosenPath;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/options.xml");
}

void setPath(const QString& fileName)
{
    chosenPath = fileName;
}

void read(QIODevice* device, const QStringList& keys, const Apply& apply)
{
    QXmlStreamReader reader(device);
    QString pending;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() != QLatin1String("options"))
                pending = reader.name().toString();
            break;
        case QXmlStreamReader::Characters:
            if (!pending.isEmpty() && !reader.isWhitespace()) {
                if (keys.contains(pending))
                    apply(pending, reader.text().toString());
                pending.clear();
            }
            break;
        default:
            break;
        }
    }
}

void read(const QString& fileName, const QStringList& keys, const Apply& apply)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    read(&file, keys, apply);
    file.close();
}

QString readLanguage(const QString& fileName)
{
    QString language;
    read(fileName, {QStringLiteral("Language")},
         [&language](const QString&, const QString& text) { language = text; });
    return language;
}

int toInt(const QString& text)
{
    return text.toInt(nullptr, 10);
}

bool toFlag(const QString& text)
{
    return toInt(text) != 0;
}

QByteArray toBytes(const QString& text)
{
    return QByteArray::fromHex(text.toLatin1());
}

namespace {

// The writer leaves a carriage return in text as it is, and every reader turns it into a
// line feed; a character reference keeps it.
void writeText(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    writer.writeStartElement(name);
    const QStringList pieces = text.split(QLatin1Char('\r'));
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            writer.writeEntityReference(QStringLiteral("#13"));
        writer.writeCharacters(pieces[i]);
    }
    writer.writeEndElement();
}

// False when the writer could not hand every byte to the device.
bool writeDocument(QIODevice* device, const Values& v)
{
    QXmlStreamWriter writer(device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("options"));
    writer.writeTextElement(QStringLiteral("Geometry"), QString::fromLatin1(v.geometry.toHex()));
    writer.writeTextElement(QStringLiteral("State"), QString::fromLatin1(v.state.toHex()));
    writer.writeTextElement(QStringLiteral("FixedLanguage"), QString::number(v.fixedLanguage ? 1 : 0));
    writeText(writer, QStringLiteral("Language"), v.language);
    writeText(writer, QStringLiteral("Model"), v.model);
    writeText(writer, QStringLiteral("Version"), v.version);
    writer.writeTextElement(QStringLiteral("SamplePoints"), QString::number(v.samplePoints));
    writer.writeTextElement(QStringLiteral("Infinite"), QString::number(v.infinite ? 1 : 0));
    writer.writeTextElement(QStringLiteral("SampleRate"), QString::number(v.sampleRate));
    writer.writeTextElement(QStringLiteral("SkipRepeat"), QString::number(v.skipRepeat ? 1 : 0));
    writer.writeTextElement(QStringLiteral("JournalDays"), QString::number(v.journalDays));
    writer.writeTextElement(QStringLiteral("JournalMegabytes"), QString::number(v.journalMegabytes));
    writeText(writer, QStringLiteral("Alarms"), v.alarms);
    // Only once the broker was set up: a file that never used it stays as it was.
    if (v.mqttEnabled || !v.mqttUrl.isEmpty() || !v.mqttTopic.isEmpty() || !v.mqttCaFile.isEmpty() || v.mqttDiscovery
        || v.mqttControl) {
        writer.writeTextElement(QStringLiteral("MqttEnabled"), QString::number(v.mqttEnabled ? 1 : 0));
        writeText(writer, QStringLiteral("MqttUrl"), v.mqttUrl);
        writeText(writer, QStringLiteral("MqttTopic"), v.mqttTopic);
        writeText(writer, QStringLiteral("MqttCaFile"), v.mqttCaFile);
        writer.writeTextElement(QStringLiteral("MqttDiscovery"), QString::number(v.mqttDiscovery ? 1 : 0));
        writer.writeTextElement(QStringLiteral("MqttControl"), QString::number(v.mqttControl ? 1 : 0));
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return !writer.hasError();
}

} // namespace

QByteArray serialize(const Values& values)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeDocument(&buffer, values);
    return bytes;
}

bool write(const QString& fileName, const Values& values)
{
    // No direct-write fallback: a folder that refuses the temporary file gets no half-written
    // options.xml either, and the old file stays whole.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // commit() renames the temporary file over the old one even when its buffered bytes could
    // not be written (a full disk), so every write and the flush are checked first.
    if (!writeDocument(&file, values) || !file.flush()) {
        file.cancelWriting();
        file.commit(); // removes the temporary file
        return false;
    }
    return file.commit();
}

} // namespace optionsfile
