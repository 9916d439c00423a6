#pragma once
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace nimbrel::base {

// What an operation that fails with a text returns: the value, or the error text. Result<void>
// for an operation that gives nothing back. Test with `if (!result)`, read result.error().
template <class T>
using Result = tl::expected<T, std::string>;

// The failure of any Result: `return base::failure("Clip not found");`.
inline tl::unexpected<std::string> failure(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace nimbrel::base
