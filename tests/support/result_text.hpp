#pragma once
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace nimbrel::test {

// The error text of a failed result, nothing for a success: a table of cases compares it with
// the text it expects (nothing where the case succeeds), and an unexpected success fails the
// comparison instead of reading an error that is not there.
template <class T>
std::optional<std::string> error_of(const base::Result<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// The value (nothing on failure) and the error text (empty on success), for a test that reads
// both at once.
template <class T>
std::pair<std::optional<T>, std::string> split(base::Result<T> result) {
    if (!result) return {std::nullopt, std::move(result.error())};
    return {std::move(*result), {}};
}
// The same for an operation that gives nothing back: whether it succeeded, and its error text.
inline std::pair<bool, std::string> split(const base::Result<void>& result) {
    if (!result) return {false, result.error()};
    return {true, {}};
}

}  // namespace nimbrel::test
