// SPDX-License-Identifier: MIT
// The options file: the key/value readers and the writer of options.xml.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

namespace optionsfile {

// The file beside the executable; the working directory plays no part. An installed copy,
// whose folder the user cannot write, is given another file with setPath.
QString path();
// Makes path() answer fileName from now on; an empty name restores the file beside the executable.
void setPath(const QString& fileName);

// Called with each key of interest and the first non-blank text that followed its start tag.
using Apply = std::function<void(const QString& key, const QString& text)>;

// Walks the document: a start element other than "options" makes its name the pending key,
// at any depth; the first text chunk that is not whitespace only settles the pending key.
// Stops at the end or at the first parse error, keeping what was applied before it.
void read(QIODevice* device, const QStringList& keys, const Apply& apply);

// Opens the file read-only and reads it; a file that cannot be opened changes nothing.
void read(const QString& fileName, const QStringList& keys, const Apply& apply);

// The text of the Language element, or an empty string.
QString readLanguage(const QString& fileName);

// Base-10 integer as QString::toInt gives it: 0 for text that is not a number.
int toInt(const QString& text);
// A flag is set when its integer is not 0.
bool toFlag(const QString& text);
// Hexadecimal text as bytes.
QByteArray toBytes(const QString& text);

struct Values
{
    QByteArray geometry;
    QByteArray state;
    bool fixedLanguage = false;
    QString language;
    QString model;
    QString version;
    int samplePoints = 1000;
    bool infinite = true;
    int sampleRate = 1000;
    bool skipRepeat = false;
    // How long and how much the recording journal keeps (0: no limit); files without them
    // read as these defaults.
    int journalDays = 90;
    int journalMegabytes = 1024;
    // The alarm rules, their command and sound, and the triggered recording, as one JSON object.
    QString alarms;
    // Publishing to an MQTT broker; the password is never here (a file of its own keeps it).
    bool mqttEnabled = false;
    QString mqttUrl;
    QString mqttTopic;  // empty: the default prefix
    QString mqttCaFile; // empty: the system's store
    bool mqttDiscovery = false;
    bool mqttControl = false;
};

// The document with its ten elements in their fixed order, then the journal's two and the alarms,
// then the broker's six once any of them is set.
QByteArray serialize(const Values& values);

// Replaces the file atomically; false, with the old file left as it was, when the new one
// cannot be written completely (no temporary file allowed, a full disk).
bool write(const QString& fileName, const Values& values);

} // namespace optionsfile
