// Arbitrary bytes as options.xml, applied by the window itself (restoreSettings, restoreUI):
// nothing may crash, and what the window then saves must be a fixed point: read back and
// saved again, it gives the same file.
#include <QFile>
#include <QMetaObject>
#include <QWindow>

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
    FUZZ_CHECK(first == second);
    return 0;
}
