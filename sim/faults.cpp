#include "sim/faults.h"

#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <utility>

namespace zsim {

namespace {
// Each value of an enumeration with its name, as the command line and the control API spell it.
template <typename T, std::size_t N> using NameTable = std::array<std::pair<T, const char*>, N>;

template <typename T, std::size_t N> QString nameIn(const NameTable<T, N>& table, T value) {
    for (const auto& [entry, name] : table)
        if (entry == value)
            return QString::fromLatin1(name);
    return {};
}

template <typename T, std::size_t N>
std::optional<T> valueIn(const NameTable<T, N>& table, const QString& name) {
    for (const auto& [value, text] : table)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

template <typename T, std::size_t N> QStringList namesIn(const NameTable<T, N>& table) {
    QStringList out;
    for (const auto& entry : table)
        out.append(QString::fromLatin1(entry.second));
    return out;
}

constexpr NameTable<Endpoint, 9> kEndpoints{{
    {Endpoint::cloudData, "cloud-data"},
    {Endpoint::cloudPara, "cloud-para"},
    {Endpoint::moduleData, "module-data"},
    {Endpoint::moduleUpgrade, "module-upgrade"},
    {Endpoint::validate, "validate"},
    {Endpoint::deleteRule, "delete-rule"},
    {Endpoint::ota, "ota"},
    {Endpoint::echo, "echo"},
    {Endpoint::setup, "setup"},
}};

constexpr NameTable<FaultKind, 14> kKinds{{
    {FaultKind::status, "status"},
    {FaultKind::delay, "delay"},
    {FaultKind::hang, "hang"},
    {FaultKind::drop, "drop"},
    {FaultKind::notJson, "not-json"},
    {FaultKind::nan, "nan"},
    {FaultKind::latin1, "latin1"},
    {FaultKind::missing, "missing"},
    {FaultKind::absent, "absent"},
    {FaultKind::tsStale, "ts-stale"},
    {FaultKind::tsFuture, "ts-future"},
    {FaultKind::tsInteger, "ts-integer"},
    {FaultKind::tsAbsent, "ts-absent"},
    {FaultKind::emptySensor, "empty-sensor"},
}};

qint64 numberOr(const QString& text, qint64 fallback) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : fallback;
}

QStringList keysOr(const QString& text, const QStringList& fallback) {
    QStringList keys;
    for (const QString& k : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        keys.append(k.trimmed());
    return keys.isEmpty() ? fallback : keys;
}
} // namespace

QString endpointName(Endpoint e) {
    return nameIn(kEndpoints, e);
}

std::optional<Endpoint> endpointFromName(const QString& name) {
    return valueIn(kEndpoints, name);
}

QString faultKindName(FaultKind k) {
    return nameIn(kKinds, k);
}

std::optional<FaultKind> faultKindFromName(const QString& name) {
    return valueIn(kKinds, name);
}

QStringList allEndpointNames() {
    return namesIn(kEndpoints);
}

QStringList allFaultKindNames() {
    return namesIn(kKinds);
}

QJsonObject Fault::toJson() const {
    return {{QStringLiteral("endpoint"), endpointName(endpoint)},
            {QStringLiteral("kind"), faultKindName(kind)},
            {QStringLiteral("code"), code},
            {QStringLiteral("value"), value},
            {QStringLiteral("times"), times}};
}

tl::expected<void, QString> validateFault(const Fault& fault) {
    auto fail = [](const QString& why) { return tl::make_unexpected(why); };
    if (fault.times == 0 || fault.times < -1)
        return fail(QStringLiteral("times must be a positive count"));
    if (fault.value.isEmpty())
        return {};
    bool ok = false;
    switch (fault.kind) {
    case FaultKind::status: {
        const int status = fault.value.toInt(&ok);
        if (!ok || status < 100 || status > 999)
            return fail(QStringLiteral("status needs a code from 100 to 999, not '%1'").arg(fault.value));
        return {};
    }
    case FaultKind::delay:
    case FaultKind::tsStale:
    case FaultKind::tsFuture: {
        const qint64 n = fault.value.toLongLong(&ok);
        if (!ok || n < 0)
            return fail(QStringLiteral("%1 needs a non-negative number, not '%2'")
                            .arg(faultKindName(fault.kind), fault.value));
        return {};
    }
    default:
        return {};
    }
}

tl::expected<Fault, QString> parseFault(const QString& text) {
    Fault fault;
    QString endpointText;
    QString kindText;
    QString timesText;
    if (text.contains(QLatin1Char('&')) || text.startsWith(QLatin1String("endpoint="))) {
        const QUrlQuery q(text);
        endpointText = q.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded);
        kindText = q.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded);
        fault.value = q.queryItemValue(QStringLiteral("value"), QUrl::FullyDecoded);
        fault.code = q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        timesText = q.queryItemValue(QStringLiteral("times"), QUrl::FullyDecoded);
    } else {
        QString rest = text.trimmed();
        const qsizetype star = rest.lastIndexOf(QLatin1Char('*'));
        if (star >= 0) {
            timesText = rest.mid(star + 1);
            rest.truncate(star);
        }
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            fault.code = rest.mid(at + 1);
            rest.truncate(at);
        }
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        endpointText = rest.left(colon);
        kindText = colon < 0 ? QString() : rest.mid(colon + 1);
        const qsizetype eq = kindText.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            fault.value = kindText.mid(eq + 1);
            kindText.truncate(eq);
        }
    }
    const auto endpoint = endpointFromName(endpointText.trimmed());
    if (!endpoint)
        return tl::make_unexpected(QStringLiteral("unknown endpoint '%1' (one of: %2)")
                                       .arg(endpointText, allEndpointNames().join(QLatin1String(", "))));
    const auto kind = faultKindFromName(kindText.trimmed());
    if (!kind)
        return tl::make_unexpected(QStringLiteral("unknown fault kind '%1' (one of: %2)")
                                       .arg(kindText, allFaultKindNames().join(QLatin1String(", "))));
    fault.endpoint = *endpoint;
    fault.kind = *kind;
    fault.code = fault.code.trimmed();
    if (fault.code == QLatin1String("*"))
        fault.code.clear();
    if (!timesText.isEmpty()) {
        bool ok = false;
        fault.times = timesText.toInt(&ok);
        if (!ok || fault.times <= 0)
            return tl::make_unexpected(
                QStringLiteral("times must be a positive count, not '%1'").arg(timesText));
    }
    if (auto valid = validateFault(fault); !valid)
        return tl::make_unexpected(valid.error());
    return fault;
}

void FaultTable::add(const Fault& fault) {
    for (Fault& f : m_faults) {
        if (f.endpoint == fault.endpoint && f.kind == fault.kind && f.code == fault.code) {
            f = fault;
            return;
        }
    }
    m_faults.append(fault);
}

int FaultTable::clear(const std::optional<Endpoint>& endpoint, const QString& code) {
    const qsizetype before = m_faults.size();
    m_faults.removeIf([&](const Fault& f) {
        return (!endpoint || f.endpoint == *endpoint) && (code.isEmpty() || f.code == code);
    });
    return static_cast<int>(before - m_faults.size());
}

ActiveFaults FaultTable::take(Endpoint endpoint, const QString& code) {
    ActiveFaults active;
    for (const auto& entry : kKinds) {
        const FaultKind kind = entry.first;
        Fault* chosen = nullptr;
        for (Fault& f : m_faults) {
            if (f.endpoint != endpoint || f.kind != kind)
                continue;
            if (!f.code.isEmpty() && f.code == code) {
                chosen = &f;
                break;
            }
            if (f.code.isEmpty() && !chosen)
                chosen = &f;
        }
        if (!chosen)
            continue;
        const QString& v = chosen->value;
        switch (kind) {
        case FaultKind::status:
            active.status = static_cast<int>(numberOr(v, 500));
            break;
        case FaultKind::delay:
            active.delayMs = static_cast<int>(std::clamp<qint64>(numberOr(v, 12000), 0, 3'600'000));
            break;
        case FaultKind::hang:
            active.hang = true;
            break;
        case FaultKind::drop:
            active.drop = true;
            break;
        case FaultKind::notJson:
            active.notJson = true;
            break;
        case FaultKind::nan:
            active.nanKeys = keysOr(v, {QStringLiteral("power"), QStringLiteral("current")});
            break;
        case FaultKind::latin1:
            active.latin1 = true;
            break;
        case FaultKind::missing:
            active.missingKeys = keysOr(v, {QStringLiteral("state_of_charge"), QStringLiteral("current")});
            break;
        case FaultKind::absent:
            active.absentKeys = keysOr(v, {QStringLiteral("current")});
            break;
        case FaultKind::tsStale:
            active.ts = ActiveFaults::Ts::stale;
            active.tsShiftSeconds = -numberOr(v, 7200);
            break;
        case FaultKind::tsFuture:
            active.ts = ActiveFaults::Ts::future;
            active.tsShiftSeconds = numberOr(v, 3600);
            break;
        case FaultKind::tsInteger:
            active.ts = ActiveFaults::Ts::integer;
            break;
        case FaultKind::tsAbsent:
            active.ts = ActiveFaults::Ts::absent;
            break;
        case FaultKind::emptySensor:
            active.emptySensor = true;
            break;
        }
        active.names.append(faultKindName(kind));
        if (chosen->times > 0 && --chosen->times == 0) {
            const Fault spent = *chosen;
            m_faults.removeIf([&spent](const Fault& f) {
                return f.endpoint == spent.endpoint && f.kind == spent.kind && f.code == spent.code;
            });
        }
    }
    return active;
}

} // namespace zsim
