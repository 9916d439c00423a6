#pragma once
#include <optional>
#include <string>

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

}  // namespace nimbrel::test
