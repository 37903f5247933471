#pragma once

#include "core/insights/insights.h"

#include <QHash>
#include <QObject>
#include <QStringList>

namespace insights {

// The latest insights of every battery this process records, for the screens, the rules and the
// outputs. The history recorder updates it after every write; elsewhere it stays empty.
class InsightBoard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InsightBoard)
public:
    explicit InsightBoard(QObject* parent = nullptr) : QObject(parent) {}
    ~InsightBoard() override = default;

    void update(const QList<BatteryInsight>& batteries) {
        if (batteries.isEmpty())
            return;
        for (const BatteryInsight& b : batteries)
            m_batteries.insert(b.uniqueCode, b);
        Q_EMIT changed();
    }
    // Forgets one battery (a cleared history), or every one.
    void forget(const std::optional<QString>& uniqueCode) {
        if (uniqueCode)
            m_batteries.remove(*uniqueCode);
        else
            m_batteries.clear();
        Q_EMIT changed();
    }
    const BatteryInsight* find(const QString& uniqueCode) const {
        const auto it = m_batteries.constFind(uniqueCode);
        return it == m_batteries.constEnd() ? nullptr : &*it;
    }
    const QHash<QString, BatteryInsight>& all() const { return m_batteries; }

    // Today's figures of the batteries named, summed (none when none of them has any).
    std::optional<DaySummary> bankToday(const QStringList& uniqueCodes) const {
        QList<QList<DaySummary>> days;
        for (const QString& code : uniqueCodes)
            if (const BatteryInsight* b = find(code); b && b->today)
                days.append({*b->today});
        if (days.isEmpty())
            return std::nullopt;
        const QList<DaySummary> sum = bankDays(days);
        return sum.isEmpty() ? std::nullopt : std::optional<DaySummary>(sum.last());
    }

Q_SIGNALS:
    void changed();

private:
    QHash<QString, BatteryInsight> m_batteries;
};

} // namespace insights
