// SPDX-License-Identifier: MIT
// A window per meter in one process: New Window (Ctrl+N), each window its own cable, driver and
// journal session on one file, the Connect of a later window offering only the cables still
// free, a cable named at start, and options.xml written by the window that closes last. Real
// windows on simulated cables, a real journal file.
#include "modalwatcher.h"
#include "optiondialog.h"
#include "savedoptions.h"
#include "widget.h"
#include "windowset.h"

#include "datamodel.h"
#include "journal.h"
#include "linkpicker.h"
#include "mydmm.h"

#include <sim/sim.h>

#include <sqlite3.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

QString saved(const char* key)
{
    for (const auto& e : savedoptions::elements(optionsPath()))
        if (e.first == QLatin1String(key))
            return e.second;
    return QStringLiteral("<missing>");
}

QString plainTitle()
{
    return QStringLiteral("QM-4170 v2.00 ");
}

QString titleFor(const QString& cableName)
{
    return plainTitle() + QStringLiteral("\u2013 ") + cableName;
}

QString pathOf(const std::shared_ptr<sim::Cable>& cable)
{
    return QString::fromStdU16String(cable->interfacePath()).toUpper();
}

QString serialOf(const std::shared_ptr<sim::Cable>& cable)
{
    return QString::fromStdU16String(cable->profile().serialNumber);
}

// Acts on the Device List once it runs modally, as a user would.
class DeviceDialog : public QObject
{
public:
    explicit DeviceDialog(std::function<void(QDialog*)> act) : m_act(std::move(act))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->inherits("DlgDeviceSelect"))
                return;
            ++shown;
            m_act(static_cast<QDialog*>(modal));
        });
        m_timer.start(5);
    }
    static QComboBox* kinds(QDialog* d) { return d->findChild<QComboBox*>("cbbModel"); }
    static QStringList devices(QDialog* d)
    {
        auto* combo = d->findChild<QComboBox*>("cbbDevs");
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    static void accept(QDialog* d)
    {
        d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    int shown = 0;

private:
    std::function<void(QDialog*)> m_act;
    QTimer m_timer;
};

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowSet> set;
    std::vector<std::shared_ptr<sim::Cable>> cables;
    QTemporaryDir dir;
    QString journalPath;

    std::shared_ptr<sim::Cable> plug(sim::Bridge bridge, const std::string& serial = std::string())
    {
        sim::CableOptions o(bridge);
        o.realisticTiming = false;
        if (!serial.empty()) {
            o.autoSerial = false;
            o.serialNumber = serial;
        }
        auto cable = sim::plugCable(o);
        cables.push_back(cable);
        return cable;
    }

    QAction* action(Widget* w, const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }

    // The newest window, opened with Ctrl+N in the given one.
    Widget* pressCtrlN(Widget* in)
    {
        const int before = set->windows().size();
        QApplication::setActiveWindow(in);
        QTest::keyClick(in, Qt::Key_N, Qt::ControlModifier);
        if (set->windows().size() != before + 1) {
            qWarning("Ctrl+N opened %d windows", set->windows().size() - before);
            return nullptr;
        }
        Widget* w = set->windows().last();
        return QTest::qWaitForWindowExposed(w) ? w : nullptr;
    }

    static bool recording(Widget* w, int rows)
    {
        return w->recordModel()->rowCount() >= rows;
    }

    static QString activePath(Widget* w) { return w->deviceLink()->getActivedDevice().path; }

private slots:
    void init()
    {
        // Every reply is a reading, so that recording shows within a few polls.
        QFile f(optionsPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<options><SampleRate>0</SampleRate></options>\n");
        f.close();
        journalPath = dir.filePath(QStringLiteral("%1-%2.sqlite")
                                       .arg(QTest::currentTestFunction(), QString(QTest::currentDataTag()).replace(' ', '_')));
        set.reset(new WindowSet);
        set->setJournal(true, journalPath);
    }

    void cleanup()
    {
        {
            ModalWatcher guard;
            for (Widget* w : set->windows())
                w->close();
            set.reset();
        }
        cables.clear();
        QFile::remove(optionsPath());
    }

    // Ctrl+N twice with three cables: three windows, each on its own cable and named by it in
    // the title, three sessions in the one journal file, all ended cleanly at the close.
    void ctrlNTwiceWithThreeCables()
    {
        auto a = plug(sim::Bridge::Uartbridge, "A-0001");
        auto b = plug(sim::Bridge::Uartbridge, "B-0002");
        auto c = plug(sim::Bridge::Ch9329);  // no serial number: named by its path
        Widget* first = set->openWindow(QStringLiteral("A-0001"));
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QCOMPARE(activePath(first), pathOf(a));
        QCOMPARE(first->windowTitle(), titleFor("A-0001"));

        Widget* second = pressCtrlN(first);
        QVERIFY(second);
        QCOMPARE(second->windowTitle(), plainTitle());
        // Two cables of two kinds are left: the Device List asks, and lists neither kind's open one.
        QStringList ch9329s, bridges;
        {
            DeviceDialog dialog([&](QDialog* d) {
                ch9329s = DeviceDialog::devices(d);
                DeviceDialog::kinds(d)->setCurrentIndex(ModelUartbridge);
                bridges = DeviceDialog::devices(d);
                DeviceDialog::accept(d);
            });
            ModalWatcher boxes;
            action(second, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 1);
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(ch9329s, QStringList{pathOf(c)});
        QCOMPARE(bridges, QStringList{pathOf(b)});
        QCOMPARE(activePath(second), pathOf(b));
        QCOMPARE(second->windowTitle(), titleFor("B-0002"));

        Widget* third = pressCtrlN(second);
        QVERIFY(third);
        {
            DeviceDialog dialog([](QDialog* d) { d->reject(); });
            ModalWatcher boxes;
            action(third, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 0);
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(activePath(third), pathOf(c));
        QCOMPARE(third->windowTitle(), titleFor(pathOf(c)));

        const QList<Widget*> windows = {first, second, third};
        QCOMPARE(set->windows(), windows);
        for (Widget* w : windows) {
            QVERIFY(w->meterDriver()->isOpen());
            QTRY_VERIFY_WITH_TIMEOUT(recording(w, 3), 15000);
            QVERIFY(w->recordingJournal() && w->recordingJournal()->isOpen());
            QVERIFY2(w->recordingJournal()->currentSession() > 0, qPrintable(w->windowTitle()));
        }
        QCOMPARE(QSet<journal::Journal*>({first->recordingJournal(), second->recordingJournal(),
                                          third->recordingJournal()})
                     .size(),
                 3);
        QCOMPARE(QSet<MyDmm*>({first->meterDriver(), second->meterDriver(), third->meterDriver()}).size(), 3);

        {
            ModalWatcher guard;
            for (Widget* w : windows)
                w->close();
            QVERIFY2(guard.seen().isEmpty(), qPrintable(guard.texts().join('|')));
        }
        journal::Journal reader;
        QVERIFY(reader.open(journalPath));
        const QVector<journal::Session> sessions = reader.sessions();
        QCOMPARE(sessions.size(), 3);
        QStringList named;
        for (const journal::Session& s : sessions) {
            named << (s.serial.isEmpty() ? s.devicePath : s.serial);
            QVERIFY(s.readings >= 3);
            QVERIFY(s.endedCleanly);
        }
        named.sort();
        QStringList expected{"A-0001", "B-0002", pathOf(c)};
        expected.sort();
        QCOMPARE(named, expected);
    }

    // With two cables and one open, the next window's Connect takes the other at once; with none
    // left it says so and stays unconnected; a closed window lets go of its cable.
    void connectOffersOnlyTheCablesNotOpen()
    {
        auto a = plug(sim::Bridge::Uartbridge, "A-0001");
        auto b = plug(sim::Bridge::Uartbridge, "B-0002");
        Widget* first = set->openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        {
            DeviceDialog dialog([](QDialog* d) { DeviceDialog::accept(d); });
            ModalWatcher boxes;
            action(first, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 1);  // two free cables: the user chooses
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        const QString firstPath = activePath(first);
        QVERIFY(firstPath == pathOf(a) || firstPath == pathOf(b));
        const auto other = firstPath == pathOf(a) ? b : a;

        Widget* second = pressCtrlN(first);
        QVERIFY(second);
        {
            DeviceDialog dialog([](QDialog* d) { d->reject(); });
            ModalWatcher boxes;
            action(second, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 0);
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(activePath(second), pathOf(other));
        QCOMPARE(second->windowTitle(), titleFor(serialOf(other)));
        // The meter of the other cable answers the second window's polls.
        QTRY_VERIFY_WITH_TIMEOUT(recording(second, 2), 15000);
        QVERIFY(other->meter());

        Widget* third = pressCtrlN(second);
        QVERIFY(third);
        {
            DeviceDialog dialog([](QDialog* d) { d->reject(); });
            ModalWatcher boxes;
            action(third, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 0);
            QCOMPARE(boxes.texts(), QStringList{"Every cable present is open in another window."});
        }
        QVERIFY(!third->meterDriver()->isOpen());
        QVERIFY(action(third, "actionConnect")->isEnabled());
        QCOMPARE(third->windowTitle(), plainTitle());

        QPointer<Widget> closed = first;
        first->close();
        QTRY_VERIFY(closed.isNull());  // a closed window goes, and its cable with it
        // A window opened now takes the place the closed one left, not one still in use.
        Widget* fourth = pressCtrlN(second);
        QVERIFY(fourth);
        QVERIFY(fourth->pos() != second->pos() && fourth->pos() != third->pos());
        {
            DeviceDialog dialog([](QDialog* d) { d->reject(); });
            ModalWatcher boxes;
            action(third, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 0);
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(activePath(third), firstPath);
    }

    // Each window hears every cable's removal: pulling one window's cable leaves the other
    // recording. The pulled cable stays that window's until its Disconnect, as with one window;
    // plugged again, it is then free for the next window.
    void pulledCableStopsOnlyItsWindow()
    {
        auto a = plug(sim::Bridge::Uartbridge, "A-0001");
        auto b = plug(sim::Bridge::Uartbridge, "B-0002");
        Widget* first = set->openWindow(QStringLiteral("A-0001"));
        Widget* second = set->openWindow(QStringLiteral("B-0002"));
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QTRY_VERIFY_WITH_TIMEOUT(recording(first, 2) && recording(second, 2), 15000);

        QVERIFY(a->unplug());
        const int rows = second->recordModel()->rowCount();
        QTRY_VERIFY_WITH_TIMEOUT(recording(second, rows + 3), 15000);
        QVERIFY(second->deviceLink()->isActived());
        QCOMPARE(activePath(second), pathOf(b));
        QVERIFY(!action(first, "actionConnect")->isEnabled());

        QVERIFY(a->replug());
        Widget* third = pressCtrlN(second);
        QVERIFY(third);
        {
            ModalWatcher boxes;
            action(third, "actionConnect")->trigger();
            QCOMPARE(boxes.texts(), QStringList{"Every cable present is open in another window."});
        }
        action(first, "actionDisconnect")->trigger();
        {
            DeviceDialog dialog([](QDialog* d) { d->reject(); });
            ModalWatcher boxes;
            action(third, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 0);
            QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));
        }
        QCOMPARE(activePath(third), pathOf(a));
        QTRY_VERIFY_WITH_TIMEOUT(recording(third, 2), 15000);
    }

    // A cable named at start, by serial number or by path in any case, connects without the
    // Device List; a name that matches no free cable gives one message and an unconnected window.
    void cableNamedAtStart_data()
    {
        QTest::addColumn<QString>("name");     // "@a", "@b": the path of that cable
        QTest::addColumn<QString>("expected"); // "a", "b" or empty for none
        QTest::addColumn<QString>("message");
        QTest::newRow("serial") << "B-0002" << "b" << QString();
        QTest::newRow("path") << "@a" << "a" << QString();
        QTest::newRow("path in lower case") << "@a lower" << "a" << QString();
        QTest::newRow("serial differs in case") << "b-0002" << QString() << "No cable b-0002 is present.";
        QTest::newRow("absent") << "C-0003" << QString() << "No cable C-0003 is present.";
        QTest::newRow("open in another window") << "A-0001" << QString() << "The cable A-0001 is open in another window.";
    }
    void cableNamedAtStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        auto a = plug(sim::Bridge::Ch9329);
        // A CH9329 has no serial number; the bridge's is set so.
        auto holder = plug(sim::Bridge::Uartbridge, "A-0001");
        auto b = plug(sim::Bridge::Uartbridge, "B-0002");
        if (QTest::currentDataTag() == QLatin1String("open in another window")) {
            Widget* w = set->openWindow(QStringLiteral("A-0001"));
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QCOMPARE(activePath(w), pathOf(holder));
        }
        if (name.startsWith('@'))
            name = name.contains("lower") ? pathOf(a).toLower() : pathOf(a);

        DeviceDialog dialog([](QDialog* d) { d->reject(); });
        ModalWatcher boxes;
        Widget* w = set->openWindow(name);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(dialog.shown, 0);
        QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.texts().join('|')));  // nothing modal
        auto* box = w->findChild<QMessageBox*>("cableMessage");
        if (expected.isEmpty()) {
            QVERIFY(!w->meterDriver()->isOpen());
            QVERIFY(action(w, "actionConnect")->isEnabled());
            QCOMPARE(w->windowTitle(), plainTitle());
            QVERIFY(box);
            QVERIFY(box->isVisible());
            QVERIFY2(box->text().startsWith(message), qPrintable(box->text()));
            QCOMPARE(w->findChildren<QMessageBox*>("cableMessage").size(), 1);
        } else {
            QVERIFY(!box);
            const auto cable = expected == "a" ? a : b;
            QCOMPARE(activePath(w), pathOf(cable));
            QCOMPARE(w->windowTitle(), titleFor(expected == "a" ? pathOf(a) : QString("B-0002")));
            action(w, "actionDisconnect")->trigger();
            QCOMPARE(w->windowTitle(), plainTitle());
            // Connect chooses among the cables again after a disconnect. The one watcher answers
            // the box: two would race for it.
            action(w, "actionConnect")->trigger();
            QCOMPARE(dialog.shown, 1);
            QCOMPARE(boxes.texts(), QStringList{"Failed to open device."});
        }
    }

    // Two cables may share a serial number: the name then connects the one no window holds.
    void sharedSerialConnectsTheFreeCable()
    {
        auto a = plug(sim::Bridge::Uartbridge, "TWIN");
        auto b = plug(sim::Bridge::Uartbridge, "TWIN");
        Widget* first = set->openWindow(QStringLiteral("TWIN"));
        Widget* second = set->openWindow(QStringLiteral("TWIN"));
        QVERIFY(first->meterDriver()->isOpen() && second->meterDriver()->isOpen());
        QCOMPARE(QSet<QString>({activePath(first), activePath(second)}), QSet<QString>({pathOf(a), pathOf(b)}));
        Widget* third = set->openWindow(QStringLiteral("TWIN"));
        auto* box = third->findChild<QMessageBox*>("cableMessage");
        QVERIFY(box);
        QCOMPARE(box->text(), QString("The cable TWIN is open in another window."));
        QVERIFY(!third->meterDriver()->isOpen());
    }

    // Closing windows in turn: the others go on recording, options.xml stays untouched until
    // the last closes, which writes its own geometry and the settings any window changed.
    void closingInTurnTheLastWritesOptions()
    {
        auto a = plug(sim::Bridge::Uartbridge, "A-0001");
        auto b = plug(sim::Bridge::Uartbridge, "B-0002");
        QPointer<Widget> first = set->openWindow(QStringLiteral("A-0001"));
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QPointer<Widget> second = pressCtrlN(first);
        QVERIFY(second);
        QPointer<Widget> third = pressCtrlN(second);
        QVERIFY(third);
        // A later window does not sit exactly on another.
        QVERIFY(second->pos() != first->pos());
        QVERIFY(third->pos() != first->pos() && third->pos() != second->pos());
        // Shown again with no saved place to go back to, it stays where it is.
        const QPoint at = second->pos();
        second->hide();
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QCOMPARE(second->pos(), at);
        QVERIFY(third->connectCable(QStringLiteral("B-0002")));
        QFile::remove(optionsPath());

        // The language chosen in one window is the program's, whichever window closes last.
        {
            ModalWatcher restartNote;
            QTimer timer;
            connect(&timer, &QTimer::timeout, [&timer] {
                auto* dialog = qobject_cast<OptionDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                timer.stop();
                dialog->cbbLanguage->setCurrentIndex(1);
                dialog->btnOk->click();
            });
            timer.start(5);
            action(second, "actionOption")->trigger();
            QCOMPARE(restartNote.seen().size(), 1);
        }

        first->close();
        QTRY_VERIFY(first.isNull());
        QVERIFY(!QFile::exists(optionsPath()));
        QCOMPARE(set->windows(), (QList<Widget*>{second, third}));
        QVERIFY(third->meterDriver()->isOpen());
        const int rows = third->recordModel()->rowCount();
        QTRY_VERIFY_WITH_TIMEOUT(recording(third, rows + 2), 15000);  // still recording

        second->close();
        QTRY_VERIFY(second.isNull());
        QVERIFY(!QFile::exists(optionsPath()));
        QVERIFY(set->isLast(third));

        third->move(third->pos() + QPoint(13, 7));
        const QByteArray geometry = third->saveGeometry();
        third->close();
        QVERIFY(QFile::exists(optionsPath()));
        QCOMPARE(saved("Geometry"), QString::fromLatin1(geometry.toHex()));
        QCOMPARE(saved("Language"), QString("OTHER"));
        QCOMPARE(saved("SampleRate"), QString("0"));
        QVERIFY(set->windows().isEmpty());
    }

    // One question about a crashed recording per process, at its start: a later window neither
    // asks about one left since nor takes the first window's live session for a crashed one.
    void restoreQuestionOncePerProcess()
    {
        auto a = plug(sim::Bridge::Uartbridge, "A-0001");
        const qint64 before = leaveCrashedSession();
        Widget* first = nullptr;
        {
            ModalWatcher no(QMessageBox::No);
            first = set->openWindow(QStringLiteral("A-0001"));
            QCOMPARE(no.seen().size(), 1);
            QVERIFY(no.seen().first().text.contains("not closed properly"));
        }
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QTRY_VERIFY_WITH_TIMEOUT(first->recordingJournal()->currentSession() > 0, 15000);
        const qint64 live = first->recordingJournal()->currentSession();
        const qint64 since = leaveCrashedSession();
        QVERIFY(since != before && since != live);
        {
            ModalWatcher no(QMessageBox::No);
            Widget* second = pressCtrlN(first);
            QVERIFY(second);
            QVERIFY(second->recordingJournal() && second->recordingJournal()->isOpen());
            QVERIFY2(no.seen().isEmpty(), qPrintable(no.texts().join('|')));
        }
        journal::Journal reader;
        QVERIFY(reader.open(journalPath));
        QVERIFY(reader.session(live).open);
        QCOMPARE(first->recordingJournal()->currentSession(), live);
        // Left for the next start to offer.
        QVERIFY(reader.session(since).open);
        QVERIFY(!reader.session(before).open);
    }

private:
    // A session of one reading whose recorder went without ending it, as after a crash.
    qint64 leaveCrashedSession()
    {
        qint64 id = 0;
        {
            journal::Journal j;
            if (!j.open(journalPath))
                return 0;
            id = j.beginSession({});
            journal::Reading r;
            r.timeMs = 1765000000000;
            r.valueText = "1";
            j.append(r);
        }
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(journalPath).constData(), &db);
        const QByteArray sql = "UPDATE sessions SET end_ms = NULL, ended_cleanly = 0 WHERE id = " + QByteArray::number(id);
        const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok ? id : 0;
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
