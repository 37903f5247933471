#pragma once

#include "core/history/history_store.h"
#include "core/insights/insights.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <chrono>
#include <memory>
#include <optional>

class Clock;
class QTimer;
class ReadingHub;

namespace insights {

class InsightBoard;

// How much of its day a bar's readings cover.
enum class Coverage { none, partial, full };

// The coverage of `day`: none without readings, full when the readings span the whole day (today:
// the part of it gone by at `now`, give or take a few minutes), partial otherwise.
Coverage coverageOf(const DaySummary& day, const QDateTime& now, const QTimeZone& zone);

// One day of the energy chart: its figures, how far its readings cover it, and its text
// (dayText: the hover text, and what a screen reader hears).
struct EnergyBar {
    DaySummary day;
    Coverage coverage = Coverage::none;
    bool isToday = false;
    QString text;
};

// The energy section of the detail page, widget-free: the last 30 local days of one battery (or
// of a bank, several batteries summed by day) from the history file, today's bar kept up to date
// from the InsightBoard, the equivalent full cycles since the history began, this month and in the
// months before, and the cells at the top of charge in one sentence.
//
// The file is read when the batteries are set, when the date changes, and otherwise at most once
// per refresh period, when a reading of the batteries arrives or the board changes; in between,
// the board's figures replace today's bar. Nothing runs while nothing arrives but one timer for
// the next midnight. changed() fires only when something shown changed.
class EnergyPanelState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EnergyPanelState)
public:
    static constexpr int kDays = 30;
    // The months whose cycles are shown: this one and the five before.
    static constexpr int kMonths = 6;

    // historyPath: the history file (empty: the history is off). board: today's figures where
    // this process records (null: none). hub: the readings that prompt a look at the file
    // (null: only the board and the date do).
    EnergyPanelState(QString historyPath, const Clock& clock, const InsightBoard* board = nullptr,
                     ReadingHub* hub = nullptr, QObject* parent = nullptr);
    ~EnergyPanelState() override;

    // One battery, or the bank (several summed by day); reads the file at once.
    void setBatteries(const QStringList& uniqueCodes);
    const QStringList& batteries() const { return m_codes; }

    // The page's battery and its bank (each code once), of which setWholeBank() picks one; the
    // bank is offered only when it holds more than one battery, the page's among them. Reads the
    // file when the batteries shown change; changed() also fires when only what is offered
    // changes.
    void setChoice(const QString& battery, const QStringList& bank);
    // Emits wholeBankChosen() when the choice changes.
    void setWholeBank(bool wholeBank);
    const QStringList& bank() const { return m_bank; }
    bool bankOffered() const { return m_bank.size() > 1 && m_bank.contains(m_battery); }
    // The bank is chosen and offered: what is shown.
    bool showsBank() const { return m_wholeBank && bankOffered(); }

    bool historyOn() const { return !m_path.isEmpty(); }
    // The last kDays local days, oldest first, today last (a day without readings is empty);
    // nothing before the batteries are set or with the history off.
    QList<DaySummary> days() const;
    const QList<EnergyBar>& bars() const { return m_bars; }
    // Whether any of the days has readings.
    bool hasReadings() const;
    // "Equivalent full cycles: 123.4 since the history began, 8.2 this month"; empty with
    // nothing recorded.
    const QString& cyclesText() const { return m_cyclesText; }
    // The months before this one (of the last kMonths) with readings, newest first:
    // "Earlier months: 11.8 in February, 12.3 in January, 10.2 in December 2024"; empty with none.
    const QString& monthsText() const { return m_monthsText; }
    // The cells at the top of charge in one sentence (describeCellHealth); empty with nothing
    // recorded.
    const QString& cellText() const { return m_cellText; }
    // What stands instead of the chart when there is none to show: the history is off, nothing
    // recorded in the last 30 days, or the file cannot be read. Empty otherwise.
    const QString& note() const { return m_note; }
    // Today's date where the clock stands.
    QDate today() const;

    // Looks again: reads the file when the date has changed or the last read is a refresh
    // period old, else takes today's figures from the board.
    void refresh();
    // Reads the file now.
    void reload();

    // Tests' knobs: the product reads at most every 3 minutes, in the system's time zone.
    void setRefreshPeriod(std::chrono::seconds period) { m_refreshPeriod = period; }
    void setTimeZone(const QTimeZone& zone);
    // How often the file has been read.
    int fileReads() const { return m_fileReads; }
    // When the midnight timer fires next (none: not armed).
    std::optional<std::chrono::milliseconds> midnightTimerDue() const;

Q_SIGNALS:
    void changed();
    // setWholeBank() changed the choice (to keep it for the next page).
    void wholeBankChosen(bool wholeBank);

private:
    // One battery's days as the file holds them, from the first read day to today, and the
    // totals of the days before.
    struct Loaded {
        QString code;
        QList<DaySummary> days;
        history::DayTotals before;
    };
    // Builds what is shown from the loaded days and the board; emits changed() when it differs.
    void rebuild();
    // Shows the battery or the bank, as chosen.
    void showChoice();
    void armMidnightTimer();
    QDate firstReadDay(const QDate& today) const;

    QString m_path;
    const Clock& m_clock;
    QPointer<const InsightBoard> m_board;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::chrono::seconds m_refreshPeriod{180};
    QStringList m_codes;
    QString m_battery;
    QStringList m_bank;
    bool m_wholeBank = false;
    std::unique_ptr<history::HistoryStore> m_store;
    QList<Loaded> m_loaded;
    QDate m_loadedToday;
    std::optional<QDateTime> m_readAt;
    QString m_readError;
    int m_fileReads = 0;
    QTimer* m_midnight = nullptr;

    QList<EnergyBar> m_bars;
    QString m_cyclesText;
    QString m_monthsText;
    QString m_cellText;
    QString m_note;
    bool m_shownOffer = false;
    bool m_shownBank = false;
};

} // namespace insights
