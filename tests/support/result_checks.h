#pragma once

#include "core/platform/result.h"

#include <QString>
#include <QTest>
#include <type_traits>

// Why a result holds no value, for a failing test's message: the text for Result<T> (QString
// errors), the `text` member for results whose error is a small struct (HttpFailure), empty
// when the result holds a value.
template <typename T, typename E> QString resultFailureText(const tl::expected<T, E>& result) {
    if (result)
        return {};
    if constexpr (std::is_convertible_v<E, QString>)
        return result.error();
    else
        return result.error().text;
}

// Fails the test, with the reason the result carries, when it holds no value.
#define QVERIFY_RESULT(result) QVERIFY2(bool(result), qPrintable(resultFailureText(result)))
