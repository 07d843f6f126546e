// SPDX-License-Identifier: MIT
// Arbitrary bytes as options.xml, applied by the window itself (restoreSettings, restoreUI):
// nothing may crash, and what the window then saves must be a fixed point: read back and saved
// again, every value comes out the same. Geometry and State are Qt's own blobs, whose restore
// depends on the window's earlier size and layout; of them the window must accept what it saved.
#include <QFile>
#include <QMap>
#include <QXmlStreamReader>
#include <QMetaObject>
#include <QWindow>

#include <cstdio>

#include "fuzzsupport.h"
#include "optionsfile.h"
#include "widget.h"

namespace {

QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeBytes(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

// The saved file as an independent reader sees it: element name to text.
QMap<QString, QString> elements(const QByteArray& bytes)
{
    QMap<QString, QString> out;
    QXmlStreamReader reader(bytes);
    FUZZ_CHECK(reader.readNextStartElement() && reader.name() == QLatin1String("options"));
    while (reader.readNextStartElement())
        out.insert(reader.name().toString(), reader.readElementText());
    FUZZ_CHECK(!reader.hasError());
    return out;
}

QMap<QString, QString> withoutLayout(QMap<QString, QString> values)
{
    values.remove(QStringLiteral("Geometry"));
    values.remove(QStringLiteral("State"));
    return values;
}

// The window's private slots, called as the program calls them.
void call(Widget* w, const char* slot)
{
    FUZZ_CHECK(QMetaObject::invokeMethod(w, slot, Qt::DirectConnection));
}

QByteArray restoreAndSave(Widget* w, const QString& name)
{
    call(w, "restoreSettings");
    call(w, "restoreUI");
    // The moves and resizes a restore posts settle before the window is saved.
    QApplication::processEvents();
    call(w, "saveSettings");
    return fileBytes(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::app();
    static Widget* window = [] {
        auto* w = new Widget;
        // Shown as the program shows it: a hidden window's geometry does not survive a save.
        w->show();
        FUZZ_CHECK(fuzzsupport::waitUntil([w] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
        QApplication::processEvents();
        return w;
    }();
    const QString name = optionsfile::path();
    writeBytes(name, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    const QByteArray first = restoreAndSave(window, name);
    const QByteArray second = restoreAndSave(window, name);
    const QMap<QString, QString> a = elements(first), b = elements(second);
    const int saved = 13;  // the window's ten elements, then the journal's two and the alarms
    if (a.size() != saved || withoutLayout(a) != withoutLayout(b))
        std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", first.constData(), second.constData());
    FUZZ_CHECK(a.size() == saved);
    FUZZ_CHECK(withoutLayout(a) == withoutLayout(b));
    FUZZ_CHECK(window->restoreGeometry(optionsfile::toBytes(b.value(QStringLiteral("Geometry")))));
    FUZZ_CHECK(window->restoreState(optionsfile::toBytes(b.value(QStringLiteral("State"))), 0));
    return 0;
}
