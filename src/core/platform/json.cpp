/*
 * Parses JSON text with a depth limit, converts the resulting tree to and from Qt's values, and
 * makes texts fit for log lines. parseJson() turns the library's exceptions into a failure whose
 * text describe() trims. The two conversions mirror each other: each switches on the type and
 * calls itself for the items of arrays and objects, so their stack use follows the depth of the
 * value they are given.
 */
#include "core/platform/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// nlohmann-json's messages start with the exception's id ("[json.exception.parse_error.101] ")
// and quote the text read last, which may be most of a reply: the id goes, and a long message
// keeps its start and its end.
QString describe(const nlohmann::json::exception& error, const std::function<QString(QString)>& mask) {
    constexpr qsizetype kMaxLength = 200;
    QString text = QString::fromUtf8(error.what());
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(QLatin1String("] "));
        if (end > 0)
            text.remove(0, end + 2);
    }
    if (mask)
        text = mask(std::move(text));
    // A longer reason ends up 205 characters long: 100 from the start, 5 for the gap and 100 from
    // the end.
    if (text.size() > kMaxLength)
        text = text.left(kMaxLength / 2) + QStringLiteral(" ... ") + text.right(kMaxLength / 2);
    return text;
}

} // namespace

Result<nlohmann::json> parseJson(QByteArrayView utf8, const std::function<QString(QString)>& mask) {
    bool tooDeep = false;
    // The parser keeps a stack of its own, but the conversions and the writer walk the tree
    // recursively, so the depth is bounded here.
    const nlohmann::json::parser_callback_t limitDepth =
        [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            // The outermost container is reported with depth 0, so 256 nested levels have depths 0
            // to 255 and pass, while the 257th sets the flag.
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMaxJsonDepth) {
                tooDeep = true;
                return false; // the parser skips what lies below instead of building it
            }
            return true;
        };
    try {
        nlohmann::json value = nlohmann::json::parse(utf8.begin(), utf8.end(), limitDepth);
        // Returning false from the callback only leaves a part out and throws nothing, so without
        // this test a tree with pieces missing would pass as the whole value.
        if (tooDeep)
            return failure(QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth));
        return value;
    } catch (const nlohmann::json::exception& error) {
        return failure(describe(error, mask));
    }
}

QJsonValue toQJsonValue(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return QJsonValue(QJsonValue::Null);
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        // The parser stores integers without a minus sign as unsigned. 9223372036854775807 still
        // fits and stays an integer; 9223372036854775808 becomes a double and may lose digits in
        // general.
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
        QJsonArray array;
        for (const nlohmann::json& item : value)
            array.append(toQJsonValue(item));
        return array;
    }
    case nlohmann::json::value_t::object: {
        QJsonObject object;
        for (auto it = value.begin(); it != value.end(); ++it)
            object.insert(QString::fromStdString(it.key()), toQJsonValue(it.value()));
        return object;
    }
    // JSON text has no form for these two, so they become Undefined rather than Null.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

nlohmann::json fromQJsonValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // Qt shows which numbers it holds as integers only through the variant it makes of them.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return std::int64_t(value.toInteger());
        return value.toDouble();
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Array: {
        // Starting from an explicit array keeps an empty one as []; a default-constructed value
        // would stay null.
        nlohmann::json array = nlohmann::json::array();
        for (const QJsonValue& item : value.toArray())
            array.push_back(fromQJsonValue(item));
        return array;
    }
    case QJsonValue::Object: {
        nlohmann::json object = nlohmann::json::object();
        // toObject() returns a temporary, so the object is kept in a variable: begin() and end()
        // must belong to the same one and outlive the loop.
        const QJsonObject members = value.toObject();
        for (auto it = members.begin(); it != members.end(); ++it)
            object[it.key().toStdString()] = fromQJsonValue(it.value());
        return object;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return nullptr;
}

QString jsonTextForLog(const nlohmann::json& value) {
    // An indent of -1 keeps the text on one line. The replace handler puts a replacement character
    // in place of invalid UTF-8, where the default handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString textMember(const QJsonObject& object, QLatin1String key) {
    // A missing key gives an Undefined value, which fails isString() just as a number or null
    // does.
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}
