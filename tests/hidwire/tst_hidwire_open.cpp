// SPDX-License-Identifier: MIT
// Opening, the handle registry and the device listing of Hidwire, against devices on the
// stand-in bus.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <vector>

#include "hidwire.h"
#include "testdevice.h"

using namespace hidwiretest;

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CH9329CloseDevice(h);
    }
};

HANDLE openUnregistered(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

} // namespace

class TestHidwireOpen : public QObject
{
    Q_OBJECT

private slots:
    void init() { devicebus::unplugAll(); }
    void cleanup() { devicebus::unplugAll(); }

    void loadBannerGoesToTheDebuggerOutput()
    {
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + "/hidwire_load_probe", QStringList());
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray err = probe.readAllStandardError();
        // One line per load: "Hidwire Built on Mmm dd yyyy at hh:mm:ss", LF, CR LF.
        static const QRegularExpression banner(
            "^Hidwire Built on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}\n\r\n$");
        QVERIFY2(banner.match(QString::fromLatin1(err)).hasMatch(), err.toHex(' ').constData());
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("initialised\n"));
    }

    void hidGuidIsTheHidInterfaceClass()
    {
        GUID guid{};
        CH9329GetHidGuid(&guid);
        GUID expected{};
        HidD_GetHidGuid(&expected);
        QVERIFY(guid == expected);
        QCOMPARE(guid.Data1, DWORD(0x4D1E55B2));
    }

    void openByVidPidPicksTheMatchingInterface()
    {
        DeviceShape other;
        other.pid = 0x1234;
        auto foreign = plugTestDevice(other);
        DeviceShape held;
        held.exclusive = true; // the system holds it: skipped, not the end of the walk
        auto keyboard = plugTestDevice(held);
        DeviceShape wanted;
        wanted.version = 0x0230;
        auto target = plugTestDevice(wanted);

        Handle h(CH9329OpenDevice(0x1A86, 0xE429));
        QVERIFY(h.h != INVALID_HANDLE_VALUE);
        QCOMPARE(target->openHandles(), 1);
        QCOMPARE(foreign->openHandles(), 0); // opened, looked at and closed again
        QCOMPARE(keyboard->openHandles(), 0);

        unsigned short vid = 0, pid = 0, version = 0;
        QCOMPARE(CH9329GetAttributes(h.h, &vid, &pid, &version), TRUE);
        QCOMPARE(vid, 0x1A86);
        QCOMPARE(pid, 0xE429);
        QCOMPARE(version, 0x0230);
    }

    void openByAbsentIdsLeavesNothingOpen_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::newRow("other pid") << 0x1A86 << 0xE428;
        QTest::newRow("other vid") << 0x1A87 << 0xE429;
        QTest::newRow("swapped") << 0xE429 << 0x1A86;
    }
    void openByAbsentIdsLeavesNothingOpen()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        auto a = plugTestDevice();
        DeviceShape bridge;
        bridge.vid = 0x10C4;
        bridge.pid = 0xEA80;
        auto b = plugTestDevice(bridge);
        SetLastError(1234);
        QCOMPARE(CH9329OpenDevice(static_cast<unsigned short>(vid), static_cast<unsigned short>(pid)),
                 INVALID_HANDLE_VALUE);
        QCOMPARE(a->openHandles(), 0);
        QCOMPARE(b->openHandles(), 0);
    }

    void openByPath()
    {
        DeviceShape shape;
        shape.inputLength = 33;
        shape.outputLength = 9;
        auto dev = plugTestDevice(shape);
        Handle h(CH9329OpenDevicePath(dev->path().c_str()));
        QVERIFY(h.h != INVALID_HANDLE_VALUE);
        QCOMPARE(dev->openHandles(), 1);
        unsigned short in = 0, out = 0;
        QCOMPARE(CH9329GetBufferLen(h.h, &in, &out), TRUE);
        QCOMPARE(in, 33);
        QCOMPARE(out, 9);

        QCOMPARE(CH9329OpenDevicePath("\\\\?\\hid#vid_1a86&pid_e429#nothing#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
                 INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329OpenDevicePath(nullptr), INVALID_HANDLE_VALUE);

        QCOMPARE(CH9329CloseDevice(h.h), TRUE);
        QCOMPARE(dev->openHandles(), 0);
        QCOMPARE(CH9329CloseDevice(h.h), FALSE); // unregistered now
        h.h = INVALID_HANDLE_VALUE;
    }

    void exclusiveInterfaceCannotBeOpened()
    {
        DeviceShape shape;
        shape.exclusive = true;
        auto dev = plugTestDevice(shape);
        QCOMPARE(CH9329OpenDevicePath(dev->path().c_str()), INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329OpenDevice(0x1A86, 0xE429), INVALID_HANDLE_VALUE);
        QCOMPARE(dev->openHandles(), 0);
    }

    void reportsLongerThanTheBufferAreRefused_data()
    {
        QTest::addColumn<int>("inputLength");
        QTest::addColumn<int>("outputLength");
        QTest::addColumn<bool>("opens");
        QTest::newRow("68 and 68") << 68 << 68 << true;
        QTest::newRow("69 in") << 69 << 65 << false;
        QTest::newRow("69 out") << 65 << 69 << false;
        QTest::newRow("1024 in") << 1024 << 65 << false;
    }
    void reportsLongerThanTheBufferAreRefused()
    {
        QFETCH(int, inputLength);
        QFETCH(int, outputLength);
        QFETCH(bool, opens);
        auto normal = plugTestDevice();
        Handle first(CH9329OpenDevicePath(normal->path().c_str()));
        QVERIFY(first.h != INVALID_HANDLE_VALUE);

        DeviceShape shape;
        shape.pid = 0x0BAD;
        shape.inputLength = static_cast<uint16_t>(inputLength);
        shape.outputLength = static_cast<uint16_t>(outputLength);
        auto big = plugTestDevice(shape);
        Handle byPath(CH9329OpenDevicePath(big->path().c_str()));
        Handle byId(CH9329OpenDevice(0x1A86, 0x0BAD));
        QCOMPARE(byPath.h != INVALID_HANDLE_VALUE, opens);
        QCOMPARE(byId.h != INVALID_HANDLE_VALUE, opens);
        QCOMPARE(big->openHandles(), opens ? 2 : 0);

        if (!opens) {
            // The refused device did not replace the lengths the open handle works with.
            HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
            const BYTE data[3] = {1, 2, 3};
            QCOMPARE(CH9329WriteData(first.h, data, 3, event), TRUE);
            CloseHandle(event);
            const auto outputs = normal->device->outputs();
            QCOMPARE(outputs.size(), size_t(1));
            QCOMPARE(outputs[0].bytes.size(), size_t(65));
        }
    }

    void the129thOpenFailsAndClosesWhatItOpened()
    {
        auto dev = plugTestDevice();
        const std::string path = dev->path();
        std::vector<HANDLE> handles;
        for (int i = 0; i < 128; ++i) {
            HANDLE h = CH9329OpenDevicePath(path.c_str());
            QVERIFY2(h != INVALID_HANDLE_VALUE, qPrintable(QString("open %1").arg(i + 1)));
            handles.push_back(h);
        }
        QCOMPARE(dev->openHandles(), 128);
        QCOMPARE(CH9329OpenDevicePath(path.c_str()), INVALID_HANDLE_VALUE);
        QCOMPARE(CH9329OpenDevice(0x1A86, 0xE429), INVALID_HANDLE_VALUE);
        QCOMPARE(dev->openHandles(), 128);

        // Every registered handle is still served; closing one frees a slot for a new open.
        for (HANDLE h : handles)
            QCOMPARE(CH9329SetTimeOut(h, 10, 10), TRUE);
        QCOMPARE(CH9329CloseDevice(handles.back()), TRUE);
        handles.pop_back();
        HANDLE again = CH9329OpenDevice(0x1A86, 0xE429);
        QVERIFY(again != INVALID_HANDLE_VALUE);
        handles.push_back(again);
        QCOMPARE(CH9329OpenDevicePath(path.c_str()), INVALID_HANDLE_VALUE);

        for (HANDLE h : handles)
            QCOMPARE(CH9329CloseDevice(h), TRUE);
        QCOMPARE(dev->openHandles(), 0);
        Handle later(CH9329OpenDevicePath(path.c_str()));
        QVERIFY(later.h != INVALID_HANDLE_VALUE);
    }

    void devicePathListsEveryPresentInterface()
    {
        auto a = plugTestDevice();
        DeviceShape other;
        other.vid = 0x10C4;
        other.pid = 0xEA80;
        auto b = plugTestDevice(other);
        const QString pathA = QString::fromStdString(a->path());
        const QString pathB = QString::fromStdString(b->path());
        QVERIFY(pathA != pathA.toUpper()); // the bus reports lower case, as Windows does

        QStringList listed;
        char buffer[1024];
        for (DWORD index = 0;; ++index) {
            SetLastError(77);
            if (!CH9329GetDevicePath(index, buffer, sizeof buffer)) {
                QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
                QCOMPARE(index, DWORD(2));
                break;
            }
            QCOMPARE(GetLastError(), DWORD(0));
            listed << QString::fromLatin1(buffer);
        }
        QCOMPARE(listed, QStringList() << pathA.toUpper() << pathB.toUpper());
        // An upper-cased path opens the same interface.
        Handle h(CH9329OpenDevicePath(listed[1].toLatin1().constData()));
        QVERIFY(h.h != INVALID_HANDLE_VALUE);
        QCOMPARE(b->openHandles(), 1);
    }

    void devicePathNeedsRoomForTheTerminator()
    {
        auto a = plugTestDevice();
        const std::string path = QString::fromStdString(a->path()).toUpper().toStdString();
        std::vector<char> buffer(path.size() + 8, 'x');

        SetLastError(77);
        QCOMPARE(CH9329GetDevicePath(0, buffer.data(), DWORD(path.size())), FALSE);
        QCOMPARE(GetLastError(), DWORD(0));
        QCOMPARE(buffer[0], 'x'); // nothing copied

        QCOMPARE(CH9329GetDevicePath(0, buffer.data(), DWORD(path.size() + 1)), TRUE);
        QCOMPARE(std::string(buffer.data()), path);
        QCOMPARE(buffer[path.size() + 1], 'x');

        SetLastError(77);
        QCOMPARE(CH9329GetDevicePath(0, nullptr, 1024), FALSE);
        QCOMPARE(GetLastError(), DWORD(0));
    }

    void devicePathOnAnEmptyBus()
    {
        char buffer[64] = "untouched";
        SetLastError(77);
        QCOMPARE(CH9329GetDevicePath(0, buffer, sizeof buffer), FALSE);
        QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        QCOMPARE(QByteArray(buffer), QByteArray("untouched"));
    }

    // Every function that works through the registry refuses a handle it did not open,
    // and leaves that handle as it was.
    void registryFunctionsRefuseForeignHandles()
    {
        auto dev = plugTestDevice();
        HANDLE foreign = openUnregistered(dev->path());
        QVERIFY(foreign != INVALID_HANDLE_VALUE);
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        dev->device->sendPayload({1, 2, 3});

        for (HANDLE h : {foreign, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
            unsigned short a = 7, b = 7, c = 7;
            QCOMPARE(CH9329GetAttributes(h, &a, &b, &c), FALSE);
            QCOMPARE(CH9329GetBufferLen(h, &a, &b), FALSE);
            QCOMPARE(a, 7);
            QCOMPARE(b, 7);
            QCOMPARE(CH9329SetTimeOut(h, 1, 1), FALSE);
            BYTE buffer[64];
            std::memset(buffer, 0xEE, sizeof buffer);
            DWORD length = 64;
            QCOMPARE(CH9329ReadData(h, buffer, &length, event), FALSE);
            QCOMPARE(length, DWORD(64));
            QCOMPARE(buffer[0], BYTE(0xEE));
            QCOMPARE(CH9329WriteData(h, buffer, 4, event), FALSE);
            QCOMPARE(CH9329InitThreadData(h), FALSE);
            QCOMPARE(CH9329GetThreadDataLen(h), DWORD(0));
            length = 10;
            QCOMPARE(CH9329ReadThreadData(h, buffer, &length), FALSE);
            if (h != INVALID_HANDLE_VALUE)
                QCOMPARE(length, DWORD(0));
            QCOMPARE(CH9329ClearThreadData(h), FALSE);
            QCOMPARE(CH9329StopThread(h), FALSE);
            QCOMPARE(CH9329CloseDevice(h), FALSE);
        }
        QVERIFY(dev->device->outputs().empty());
        QCOMPARE(dev->openHandles(), 1);

        // The foreign handle still works and still holds the report nobody read.
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        BYTE report[65] = {};
        DWORD got = 0;
        if (!ReadFile(foreign, report, sizeof report, nullptr, &overlapped))
            QCOMPARE(GetLastError(), DWORD(ERROR_IO_PENDING));
        QCOMPARE(GetOverlappedResult(foreign, &overlapped, &got, TRUE), TRUE);
        QCOMPARE(got, DWORD(65));
        QCOMPARE(report[1], BYTE(3));
        QCOMPARE(CloseHandle(foreign), TRUE);
        QCOMPARE(dev->openHandles(), 0);
        CloseHandle(event);
    }

    void initialisingAgainKeepsTheState()
    {
        auto dev = plugTestDevice();
        Handle h(CH9329OpenDevicePath(dev->path().c_str()));
        QVERIFY(h.h != INVALID_HANDLE_VALUE);
        QCOMPARE(HidwireInt(), TRUE);
        QCOMPARE(CH9329SetTimeOut(h.h, 5, 5), TRUE); // still registered
    }
};

QTEST_GUILESS_MAIN(TestHidwireOpen)
#include "tst_hidwire_open.moc"
