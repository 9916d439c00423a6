#pragma once
#include <exception>
#include <utility>

#include "framework/command_context.hpp"

namespace nimbrel::clipboard {

// Runs a store call for a command body: a failure (database, file, codec) rejects the page call
// with its text, unlogged, as the commands' own error.
template <class F>
auto or_reject(F&& f) -> decltype(std::forward<F>(f)()) {
    try {
        return std::forward<F>(f)();
    } catch (const framework::CommandError&) {
        throw;
    } catch (const std::exception& e) {
        throw framework::CommandError(e.what());
    }
}

}  // namespace nimbrel::clipboard
