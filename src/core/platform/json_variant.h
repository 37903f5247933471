#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// A JSON reader that keeps what Qt's own reader throws away: whether a number was written as
// an integer (1 -> qlonglong) or as a real (1.0 -> double). Objects become QVariantMap, arrays
// QVariantList, null a QVariant holding std::nullptr_t. Integers beyond 64 bits become doubles.
std::optional<QVariant> parseJsonVariant(QStringView text, QString* error = nullptr);

bool isJsonNull(const QVariant& v);
bool isJsonIntegerVariant(const QVariant& v);
