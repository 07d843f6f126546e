// SPDX-License-Identifier: MIT
// Reads back an options.xml the program wrote, for tests that check what it saved.
#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QXmlStreamReader>

namespace savedoptions {

// The elements of options.xml in document order, with their texts.
inline QList<QPair<QString, QString>> elements(const QString& path)
{
    QList<QPair<QString, QString>> found;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return found;
    QXmlStreamReader xml(&f);
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("options"))
            return found;
        while (xml.readNextStartElement())
            found << qMakePair(xml.name().toString(), xml.readElementText());
    }
    return found;
}

} // namespace savedoptions
