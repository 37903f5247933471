/*
 * Turns the stored day summaries and the board's live figures into the bars and sentences of the
 * energy section. A choice of batteries leads to reload(), which reads the file into m_loaded and
 * ends in rebuild(); refresh() picks between a new read and a mere rebuild(). rebuild() puts
 * today's live figures over the stored ones, derives cycles, cell health and bars, and emits
 * changed() only if the result differs from what is shown. Both work from m_loadedToday, the date
 * of the last read, so the windows match the loaded days even if midnight has just passed.
 */
#include "core/insights/energy_panel_state.h"

#include "core/insights/insight_board.h"
#include "core/platform/clock.h"
#include "core/telemetry/reading_hub.h"

#include <QFile>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>

namespace insights {

namespace {

// A bar whose readings miss less than this of its day counts as covered: the last poll of a day
// and its first one bridge a few seconds either side of midnight.
constexpr qint64 kPastSlackSeconds = 60;
// Today's bar trails the clock by up to the file's refresh period and a polling cycle.
constexpr qint64 kTodaySlackSeconds = 10 * 60;
// The midnight timer never waits longer than this: a timer's wait stops while the computer
// sleeps, so a long one would fire late after a resume.
constexpr std::chrono::milliseconds kLongestWait{60 * 60 * 1000};

// Charge in Ah, gaps and the cell sums are not compared: a change in those alone does not replace
// the bars, so days() may hand out slightly older values of them.
bool sameBar(const EnergyBar& a, const EnergyBar& b) {
    return a.day.day == b.day.day && a.coverage == b.coverage && a.isToday == b.isToday && a.text == b.text &&
           a.day.chargedWh == b.day.chargedWh && a.day.dischargedWh == b.day.dischargedWh &&
           a.day.coveredSeconds == b.day.coveredSeconds;
}

// The four-iterator form also compares the lengths, so an empty list differs from a filled one.
bool sameBars(const QList<EnergyBar>& a, const QList<EnergyBar>& b) {
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), sameBar);
}

// Energy counts as well as time, because bankDays() sets coveredSeconds to 0 on a day one battery
// lacks but keeps the others' energy. Such a day is then partial, not empty.
bool hasReading(const DaySummary& d) {
    return d.coveredSeconds > 0 || d.chargedWh != 0 || d.dischargedWh != 0;
}

// The last capacity a battery's days carry (NaN: none).
double lastCapacity(const QList<DaySummary>& days) {
    // Newest first, passing over days whose capacity is NaN or zero, so one day without a value
    // does not hide an earlier one.
    for (auto it = days.crbegin(); it != days.crend(); ++it)
        if (std::isfinite(it->capacityAh) && it->capacityAh > 0)
            return it->capacityAh;
    return std::numeric_limits<double>::quiet_NaN();
}

// `days` with `today` in place of the stored entry of its date (or added after them).
QList<DaySummary> withToday(QList<DaySummary> days, const DaySummary& today) {
    // Needs `days` sorted oldest first: the search stops at today's entry or at the place where it
    // belongs. The list is taken by value, so the loaded days stay as the file gave them.
    auto it = std::find_if(days.begin(), days.end(), [&](const DaySummary& d) { return d.day >= today.day; });
    if (it != days.end() && it->day == today.day)
        *it = today;
    else
        days.insert(it, today);
    return days;
}

QString cyclesNumber(double cycles) {
    return QLocale().toString(cycles, 'f', 1);
}

// "February", or "December 2024" for a month of another year than today's.
QString monthName(const QDate& first, const QDate& today) {
    const QString name = QLocale().standaloneMonthName(first.month());
    return first.year() == today.year() ? name : QStringLiteral("%1 %2").arg(name).arg(first.year());
}

} // namespace

// A past day of 86400 s is full from 86340 s covered. Today at 10:00, 36000 s have gone by and
// 35400 s are enough. In the first ten minutes after midnight the slack exceeds the elapsed time,
// so any reading makes the bar full.
Coverage coverageOf(const DaySummary& day, const QDateTime& now, const QTimeZone& zone) {
    if (!hasReading(day))
        return Coverage::none;
    // Noon lies well inside the day, whereas midnight can be missing or occur twice where the
    // clocks change at that hour. The span's own length is used, so a 23-hour day needs only 82740
    // s.
    const DaySpan span = daySpanOf(QDateTime(day.day, QTime(12, 0), zone).toSecsSinceEpoch(), zone);
    const qint64 at = now.toSecsSinceEpoch();
    const bool isToday = at >= span.begin && at < span.end;
    const qint64 length = (isToday ? at : span.end) - span.begin;
    const qint64 slack = isToday ? kTodaySlackSeconds : kPastSlackSeconds;
    return day.coveredSeconds >= length - slack ? Coverage::full : Coverage::partial;
}

EnergyPanelState::EnergyPanelState(QString historyPath, const Clock& clock, const InsightBoard* board,
                                   ReadingHub* hub, QObject* parent)
    : QObject(parent), m_path(std::move(historyPath)), m_clock(clock), m_board(board) {
    // Returns before anything is connected, so m_midnight stays null; the methods that use the
    // timer check for that.
    if (m_path.isEmpty()) {
        m_note = QStringLiteral("The history is off, so no energy is recorded.");
        return;
    }
    if (board)
        connect(board, &InsightBoard::changed, this, &EnergyPanelState::refresh);
    if (hub)
        connect(hub, &ReadingHub::readingsArrived, this, [this](const QList<BatteryReading>& readings) {
            // One match is enough: a single refresh covers all the batteries shown, however many
            // readings arrived together.
            for (const BatteryReading& r : readings)
                if (m_codes.contains(r.uniqueCode))
                    return refresh();
        });
    m_midnight = new QTimer(this);
    m_midnight->setSingleShot(true);
    connect(m_midnight, &QTimer::timeout, this, [this] {
        // refresh() arms the timer only when it reads the file. Arming again here keeps the
        // single-shot timer going when it merely rebuilds.
        refresh();
        armMidnightTimer();
    });
}

EnergyPanelState::~EnergyPanelState() = default;

void EnergyPanelState::setTimeZone(const QTimeZone& zone) {
    m_zone = zone;
    if (!m_codes.isEmpty())
        reload();
}

QDate EnergyPanelState::today() const {
    return m_clock.now().toTimeZone(m_zone).date();
}

// With today on 31 March 2025 the bars need days from 2 March, the six months from 1 October 2024,
// and the earlier date wins. Starting on the first of a month keeps every listed month whole.
QDate EnergyPanelState::firstReadDay(const QDate& today) const {
    // The months of the cycles are needed whole, this one even on its 31st.
    return std::min(today.addDays(1 - kDays), QDate(today.year(), today.month(), 1).addMonths(1 - kMonths));
}

void EnergyPanelState::setBatteries(const QStringList& uniqueCodes) {
    // Without m_readAt nothing has been read for these batteries, so an equal list alone is no
    // reason to skip the read.
    if (uniqueCodes == m_codes && m_readAt)
        return;
    m_codes = uniqueCodes;
    reload();
}

void EnergyPanelState::setChoice(const QString& battery, const QStringList& bank) {
    m_battery = battery;
    m_bank = bank;
    showChoice();
}

void EnergyPanelState::setWholeBank(bool wholeBank) {
    if (wholeBank == m_wholeBank)
        return;
    // The wish is kept even while no bank is offered; showsBank() combines the two, so the bank
    // appears once setChoice() offers one.
    m_wholeBank = wholeBank;
    // Shown before the signal, so that listeners already find the new state.
    showChoice();
    Q_EMIT wholeBankChosen(wholeBank);
}

void EnergyPanelState::showChoice() {
    const QStringList codes = showsBank()           ? m_bank
                              : m_battery.isEmpty() ? QStringList()
                                                    : QStringList{m_battery};
    if (codes == m_codes && m_readAt)
        rebuild(); // the same batteries: only what is offered may have changed
    else
        setBatteries(codes);
}

QList<DaySummary> EnergyPanelState::days() const {
    QList<DaySummary> out;
    out.reserve(m_bars.size());
    for (const EnergyBar& bar : m_bars)
        out.append(bar.day);
    return out;
}

bool EnergyPanelState::hasReadings() const {
    return std::any_of(m_bars.cbegin(), m_bars.cend(),
                       [](const EnergyBar& b) { return b.coverage != Coverage::none; });
}

std::optional<std::chrono::milliseconds> EnergyPanelState::midnightTimerDue() const {
    if (!m_midnight || !m_midnight->isActive())
        return std::nullopt;
    return std::chrono::milliseconds(m_midnight->remainingTime());
}

void EnergyPanelState::armMidnightTimer() {
    if (!m_midnight || m_codes.isEmpty())
        return;
    const QDateTime now = m_clock.now().toTimeZone(m_zone);
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), m_zone);
    // A second after midnight, so that the clock already reads the new date.
    const std::chrono::milliseconds wait{now.msecsTo(midnight) + 1000};
    // At 22:00 the wait of two hours is cut to one, and the timeout arms the next; at 23:30 it is
    // 30 minutes and a second. Starting a running timer restarts it, so repeated calls leave one
    // wait.
    m_midnight->start(std::clamp(wait, std::chrono::milliseconds(1000), kLongestWait));
}

void EnergyPanelState::refresh() {
    if (!historyOn() || m_codes.isEmpty())
        return;
    const QDateTime now = m_clock.now();
    // A negative age means the clock was set back; without that test the next read would wait
    // until the clock had caught up.
    if (!m_readAt || today() != m_loadedToday || m_readAt->secsTo(now) >= m_refreshPeriod.count() ||
        m_readAt->secsTo(now) < 0)
        return reload();
    rebuild();
}

void EnergyPanelState::reload() {
    m_loaded.clear();
    m_readError.clear();
    if (!historyOn() || m_codes.isEmpty()) {
        // Forgetting the read time makes the next choice of batteries read the file.
        m_readAt.reset();
        if (m_midnight)
            m_midnight->stop();
        rebuild();
        return;
    }
    const QDate today = this->today();
    m_loadedToday = today;
    // Set before the outcome is known, so a failed read also counts: refresh() tries again after
    // the refresh period or on a new date, not at each reading.
    m_readAt = m_clock.now();
    ++m_fileReads;
    // A file the recorder has not made yet holds nothing; opening would create it.
    if (!m_store && QFile::exists(m_path)) {
        m_store = std::make_unique<history::HistoryStore>();
        if (const Result<void> opened = m_store->open(m_path); !opened) {
            m_readError = opened.error();
            m_store.reset();
        }
    }
    if (m_store) {
        const QDate from = firstReadDay(today);
        for (const QString& code : std::as_const(m_codes)) {
            Loaded loaded{code, {}, {}};
            const Result<QList<DaySummary>> days = m_store->readDays(code, from, today);
            // These totals end where the days read above begin, so each day enters the cycles
            // once.
            const Result<history::DayTotals> before = m_store->dayTotals(code, from);
            if (!days || !before) {
                m_readError = days ? before.error() : days.error();
                // One battery that cannot be read drops them all, since a bank summed without it
                // would show too little.
                m_loaded.clear();
                // Opened again at the next read: the file may have been replaced.
                m_store.reset();
                break;
            }
            loaded.days = *days;
            loaded.before = *before;
            m_loaded.append(std::move(loaded));
        }
    }
    // Armed after a failed read too, so the change of date is still noticed.
    armMidnightTimer();
    rebuild();
}

void EnergyPanelState::rebuild() {
    // The results are gathered in locals and compared at the end; until then the members hold what
    // is shown.
    QList<EnergyBar> bars;
    QString cyclesText;
    QString monthsText;
    QString cellText;
    QString note;
    if (!historyOn()) {
        note = QStringLiteral("The history is off, so no energy is recorded.");
    } else if (!m_readError.isEmpty()) {
        note = QStringLiteral("The history cannot be read: %1").arg(m_readError);
    } else if (!m_codes.isEmpty()) {
        const QDate today = m_loadedToday;
        const QDateTime now = m_clock.now();
        QList<QList<DaySummary>> perBattery;
        struct BatteryCycles {
            double total = 0;
            std::map<QDate, double> months; // the first of the month: its cycles
            double capacityAh = 0;          // NaN: not known
        };
        QList<BatteryCycles> cycles;
        QList<CellHealth> health;
        bool anyReading = false, anyCapacity = false;
        const QDate month(today.year(), today.month(), 1);
        for (const Loaded& loaded : std::as_const(m_loaded)) {
            QList<DaySummary> days = loaded.days;
            // The board may still hold yesterday's figures, hence the test of the date. Live
            // figures replace the stored entry; adding them would count the day twice.
            if (const BatteryInsight* live = m_board ? m_board->find(loaded.code) : nullptr;
                live && live->today && live->today->day == today)
                days = withToday(std::move(days), *live->today);
            // Days without a known capacity are left out, as in the totals of the days before.
            const Cycles inMemory = cyclesOf(days, std::numeric_limits<double>::quiet_NaN());
            // The total reaches back to the start of the history, while the months come only from
            // the days in memory.
            BatteryCycles c{loaded.before.cycles + inMemory.total, {}, lastCapacity(days)};
            for (const auto& [first, value] : inMemory.perMonth)
                c.months.emplace(first, value);
            // Cycles from earlier days prove that a capacity was once known, even if no loaded day
            // carries one.
            anyCapacity = anyCapacity || std::isfinite(c.capacityAh) || loaded.before.cycles > 0;
            anyReading = anyReading || loaded.before.dischargedWh > 0 || loaded.before.chargedWh > 0 ||
                         std::any_of(days.cbegin(), days.cend(), hasReading);
            cycles.append(c);

            // Days after today minus 30 are the same 30 days the bars show; the older ones were
            // loaded for the months only.
            QList<DaySummary> recent;
            for (const DaySummary& d : std::as_const(days))
                if (d.day > today.addDays(-kDays))
                    recent.append(d);
            // Appended once per loaded battery, so an index into `health` is also one into
            // m_loaded, which the battery's name below relies on.
            health.append(cellHealthOf(recent));
            perBattery.append(std::move(days));
        }
        // The bank's cycles: each battery's weighted by its capacity, a plain mean when a
        // capacity is not known.
        const bool everyCapacity = std::all_of(cycles.cbegin(), cycles.cend(), [](const BatteryCycles& c) {
            return std::isfinite(c.capacityAh);
        });
        double cyclesTotal = 0, weights = 0;
        std::map<QDate, double> cyclesMonths;
        // A battery of 100 Ah with 10 cycles and one of 200 Ah with 4 give (1000 + 800) / 300 =
        // 6.0; with a capacity unknown, the plain mean is 7.0. A single NaN weight would spoil the
        // whole sum.
        for (const BatteryCycles& c : std::as_const(cycles)) {
            const double weight = everyCapacity ? c.capacityAh : 1;
            cyclesTotal += c.total * weight;
            for (const auto& [first, value] : c.months)
                cyclesMonths[first] += value * weight;
            weights += weight;
        }
        // Stays -1 when no battery has a weakest cell. On a tie the earlier battery is kept.
        qsizetype worst = -1;
        for (qsizetype i = 0; i < health.size(); ++i)
            if (health[i].weakestCell > 0 && (worst < 0 || std::abs(health[i].weakestDeviationMv) >
                                                               std::abs(health[worst].weakestDeviationMv)))
                worst = i;

        // No battery loaded gives an empty sum, which fillDays() still turns into 30 empty bars.
        const QList<DaySummary> summed = perBattery.size() == 1 ? perBattery.first() : bankDays(perBattery);
        const QList<DaySummary> filled = fillDays(summed, today.addDays(1 - kDays), today);
        bars.reserve(filled.size());
        for (const DaySummary& d : filled)
            bars.append({d, coverageOf(d, now, m_zone), d.day == today, dayText(d)});

        if (anyReading) {
            // With no positive weight the divisions below would have no meaning.
            if (!anyCapacity || !(weights > 0)) {
                cyclesText = QStringLiteral("Equivalent full cycles: not known, no capacity reported");
            } else {
                // A month without an entry is created as zero by the lookup and reads 0.0; the
                // list of earlier months leaves this month out.
                cyclesText =
                    QStringLiteral("Equivalent full cycles: %1 since the history began, %2 this month")
                        .arg(cyclesNumber(cyclesTotal / weights),
                             cyclesNumber(cyclesMonths[month] / weights));
                QStringList earlier;
                for (auto it = cyclesMonths.crbegin(); it != cyclesMonths.crend(); ++it)
                    if (it->first < month && it->first >= month.addMonths(1 - kMonths))
                        earlier.append(
                            QStringLiteral("%1 in %2")
                                .arg(cyclesNumber(it->second / weights), monthName(it->first, today)));
                if (!earlier.isEmpty())
                    monthsText = QStringLiteral("Earlier months: ") + earlier.join(QStringLiteral(", "));
            }
            cellText = describeCellHealth(worst >= 0 ? health[worst] : CellHealth{});
            if (worst >= 0 && m_loaded.size() > 1)
                cellText = QStringLiteral("Battery %1: ").arg(m_loaded.at(worst).code) + cellText;
        }
        const bool shown = std::any_of(bars.cbegin(), bars.cend(),
                                       [](const EnergyBar& b) { return b.coverage != Coverage::none; });
        // Cycles and note can stand together: a battery last read two months ago has cycles to
        // tell but no bar to show.
        if (!shown)
            note = anyReading
                       ? QStringLiteral("No readings in the last 30 days.")
                       : QStringLiteral("No energy recorded yet: the chart fills in as the history records.");
    }
    // Compared too, because the offer of a bank can change while bars and texts stay the same.
    const bool offer = bankOffered(), bank = showsBank();
    if (sameBars(bars, m_bars) && cyclesText == m_cyclesText && monthsText == m_monthsText &&
        cellText == m_cellText && note == m_note && offer == m_shownOffer && bank == m_shownBank)
        return;
    m_shownOffer = offer;
    m_shownBank = bank;
    m_bars = std::move(bars);
    m_cyclesText = std::move(cyclesText);
    m_monthsText = std::move(monthsText);
    m_cellText = std::move(cellText);
    m_note = std::move(note);
    // Comes last, so that a listener reading the getters finds every member updated.
    Q_EMIT changed();
}

} // namespace insights
