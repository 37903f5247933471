/*
 * Fills a temporary history database once, then drives the export dialog through its child widgets
 * as a user would. A choice in a combo box reaches the HistoryExportState the dialog was built on,
 * and the test reads the effect back from both the state and the dialog's message. Clicking accept
 * asks the injected picker for a path, writes the CSV there and reports the row count by signal.
 * The bytes are then compared with a literal table and with the command line's output from the
 * same database, so both depend on the path the setup stored.
 */
#include "app/command_line.h"
#include "core/history/csv_export.h"
#include "ui/app/theme.h"
#include "ui/history/history_export_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace history;

namespace {
const QString kCode = QStringLiteral("20231187");
// A fixed hour east of UTC: t0 is 11:00 local time, and days begin at 23:00 UTC.
const QTimeZone kZone(3600);
// 2026-12-15T10:00:00Z.
const qint64 t0 = 1797328800;
} // namespace

// The export dialog's choice between the readings and the daily energy table: the labels tell
// what each holds, the resolution is off for the daily table, and the file written is the
// command line's --daily output.
class TestHistoryExportDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;

private Q_SLOTS:
    void initTestCase() {
        path = dir.filePath(QStringLiteral("history.sqlite"));
        HistoryStore store;
        QVERIFY(store.open(path));
        QList<Sample> raw;
        // 900 samples, four seconds apart. No minute tier is stored, so the 60 rows expected per
        // minute come from grouping these.
        for (qint64 t = 0; t < 3600; t += 4)
            raw.append(Sample{kCode, t0 + t, {80, 53.2, 1.5, 79.8, 21, 22, 30, 3.3, 3.31}});
        QList<StoredDay> days;
        for (int d = 13; d <= 15; ++d) {
            insights::DaySummary summary;
            summary.day = QDate(2026, 12, d);
            summary.chargedWh = 4200.4 + d;
            summary.dischargedWh = 3900.6;
            summary.chargedAh = 80;
            summary.dischargedAh = 74;
            summary.coveredSeconds = d == 15 ? 3600 : 86400;
            summary.capacityAh = 280;
            // Leaves a gap between two stored days, which the export has to fill with a row of its
            // own.
            if (d != 14)
                days.append({kCode, summary});
        }
        QVERIFY(store.write(raw, days));
    }

    void choosesTheDailyTable() {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(t0 - 3 * 86400, kZone);
        const QDateTime to = QDateTime::fromSecsSinceEpoch(t0 + 3600, kZone);
        auto* state = new HistoryExportState(path, kCode, from, to, Tier::minute, kZone);
        HistoryExportDialog dialog(state);
        QString suggested;
        QString answer = dir.filePath(QStringLiteral("daily.csv"));
        // Takes the place of asking the user: it records the suggested path and returns one in the
        // temporary directory. Both strings are captured by reference, so they must still exist
        // when accept is clicked.
        dialog.setSavePathPicker([&](const QString& s) {
            suggested = s;
            return answer;
        });
        QSignalSpy exported(&dialog, &HistoryExportDialog::exported);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The widgets are found by object name; renaming one in the dialog makes findChild return
        // null and the check below fail.
        auto* content = dialog.findChild<QComboBox*>(QStringLiteral("HistoryExportContent"));
        auto* tier = dialog.findChild<QComboBox*>(QStringLiteral("HistoryExportTier"));
        auto* accept = dialog.findChild<QPushButton*>(QStringLiteral("HistoryExportAccept"));
        QVERIFY(content && tier && accept);
        QCOMPARE(content->count(), 2);
        QCOMPARE(content->currentText(), QStringLiteral("Readings"));
        // 13 to 15 December: the 14th, without a summary, is a row too.
        QCOMPARE(content->itemText(1), QStringLiteral("Daily energy (kWh, Ah, cycles) — 3 days"));
        QVERIFY(tier->isEnabled());
        QCOMPARE(dialog.messageText(), QStringLiteral("60 rows will be written."));

        content->setCurrentIndex(1);
        QCOMPARE(state->content(), ExportContent::daily);
        QVERIFY(!tier->isEnabled());
        QCOMPARE(dialog.messageText(), QStringLiteral("3 rows will be written."));
        QVERIFY(accept->isEnabled());
        // The environment variable overrides the build's macro of the same name; set but empty
        // counts as unset. The macro must expand to a string literal.
        const QString shots = qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR")
                                  ? QStringLiteral(ZELVION_SCREENSHOT_DIR)
                                  : qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        QDir().mkpath(shots);
        for (bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            // Runs the event loop so that the new palette reaches the widgets before the grab.
            QTest::qWait(50);
            QVERIFY(dialog.grab().save(
                shots + (dark ? "/history-export-daily-dark.png" : "/history-export-daily-light.png")));
        }
        QApplication::setPalette(appTheme::palette(false));

        // Back to the readings and again to the daily table: the resolution follows.
        content->setCurrentIndex(0);
        QVERIFY(tier->isEnabled());
        QCOMPARE(dialog.messageText(), QStringLiteral("60 rows will be written."));
        content->setCurrentIndex(1);

        // Nothing waits after the click, so the export, the signal and the closing must all be
        // done when it returns.
        accept->click();
        // The name starts at the span's first day, the 12th, although the first row is the 13th.
        QVERIFY2(suggested.endsWith(QStringLiteral("/20231187-20261212-20261215-daily.csv")),
                 qPrintable(suggested));
        QCOMPARE(exported.size(), 1);
        QCOMPARE(exported.first().at(1).toLongLong(), 3);
        QVERIFY(!dialog.isVisible());
        QFile file(answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // On the 13th, 4200.4 + 13 = 4213.4 Wh gives 4.213 kWh, and 74 Ah discharged of 280 Ah
        // capacity gives 0.264 cycles. The 14th has empty energy and cycle fields, but zeros for
        // hours and gaps.
        QCOMPARE(bytes,
                 QByteArray("date,battery,charged_kwh,discharged_kwh,charged_ah,discharged_ah,covered_hours,"
                            "gaps,equivalent_cycles\r\n"
                            "2026-12-13,20231187,4.213,3.901,80.00,74.00,24.00,0,0.264\r\n"
                            "2026-12-14,20231187,,,,,0.00,0,\r\n"
                            "2026-12-15,20231187,4.215,3.901,80.00,74.00,1.00,0,0.264\r\n"));

        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QCOMPARE(app::runExportCommandLine({"zelvion-bms-monitor", "--export-csv", kCode, "--daily", "--from",
                                            from.toString(Qt::ISODate), "--to", to.toString(Qt::ISODate),
                                            "--history-file", path},
                                           QString(), kZone, out, err),
                 0);
        QCOMPARE(bytes, out.data());
    }
};

// Widgets need a QApplication, which the guiless main would not create.
QTEST_MAIN(TestHistoryExportDialog)
#include "test_history_export_dialog.moc"
