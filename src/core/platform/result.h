#pragma once

#include <QString>
#include <tl/expected.hpp>

// The one shape of every result that can fail: the value, or why it could not be had. A
// function with nothing to return on success returns Result<void>. Errors are texts meant for a
// log line unless a caller needs to tell failures apart, in which case the error type is an
// enum or a small struct (see HttpFailure).
template <typename T, typename E = QString> using Result = tl::expected<T, E>;

template <typename E> tl::unexpected<std::decay_t<E>> failure(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}
