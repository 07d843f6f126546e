// SPDX-License-Identifier: MIT
// The window's status: whether the readings are journaled is in sight at the window's first
// size, whole, in English and with the program's own translation.
#include "widget.h"

#include "journal.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

class TestWindowStatus : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static QString optionsPath() { return QCoreApplication::applicationDirPath() + "/options.xml"; }

private slots:
    void init() { QFile::remove(optionsPath()); }
    void cleanup() { QFile::remove(optionsPath()); }

    void journalStatusIsWhollyInSight_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<QString>("text");
        QTest::newRow("English, journal on") << false << true << "Journal on";
        QTest::newRow("English, journal off") << false << false << "Journal off";
        QTest::newRow("Chinese, journal on") << true << true << QString::fromUtf8("日志开启");
        QTest::newRow("Chinese, journal off") << true << false << QString::fromUtf8("日志关闭");
    }

    void journalStatusIsWhollyInSight()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, journal);
        QFETCH(QString, text);
        QTranslator translator;
        if (chinese) {
            const QString qm = qEnvironmentVariable("MV_BIN_DIR") + "/OTHER.qm";
            QVERIFY2(translator.load(qm), qPrintable(qm));
            QVERIFY(QCoreApplication::installTranslator(&translator));
        }
        // No saved geometry: the window opens at its first size.
        auto w = std::make_unique<Widget>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->size(), QSize(1000, 600));
        if (journal) {
            w->startJournal(dir.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_')));
            QVERIFY(w->recordingJournal()->isOpen());
        }

        auto* status = w->findChild<QLabel*>(QStringLiteral("journalStatus"));
        QVERIFY(status);
        QCOMPARE(status->text(), text);
        QTRY_VERIFY(status->isVisible());
        // Whole: inside the window, nothing of it covered or cut off by its parents, and wide
        // enough for its text.
        const QRect inWindow(status->mapTo(w.get(), QPoint(0, 0)), status->size());
        QVERIFY2(w->rect().contains(inWindow),
                 qPrintable(QStringLiteral("%1,%2 %3 x %4 in %5 x %6")
                                .arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width())
                                .arg(inWindow.height()).arg(w->width()).arg(w->height())));
        QCOMPARE(status->visibleRegion(), QRegion(status->rect()));
        QVERIFY(status->contentsRect().width() >= status->fontMetrics().horizontalAdvance(text));
        QVERIFY(status->contentsRect().height() >= status->fontMetrics().height());
        // A passing message does not cover it.
        w->statusBar()->showMessage(QStringLiteral("a passing message"));
        QVERIFY(status->isVisible());
        QCOMPARE(status->visibleRegion(), QRegion(status->rect()));

        w->close();
        w.reset();
        if (chinese)
            QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestWindowStatus)
#include "tst_windowstatus.moc"
