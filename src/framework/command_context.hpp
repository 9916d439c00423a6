#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/invocation.hpp"

namespace nimbrel::framework {

// An argument that cannot be taken; what() is the whole rejection text.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command's own failure; what() reaches the page unchanged.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json_take {
// Converts one JSON value to T; throws std::invalid_argument with the reader's description of
// the mismatch ("invalid type: string \"x\", expected u32").
template <class T>
T convert(const nlohmann::json& value);
std::string describe(const nlohmann::json& value);
}  // namespace json_take

// What a command body sees of its Invocation: its arguments by camelCase key, its managed state
// by type, the calling window and the application.
class CommandContext {
public:
    explicit CommandContext(Invocation& invocation) : inv_(invocation) {}

    template <class T>
    T arg(std::string_view key) {
        auto it = inv_.args.find(key);
        if (it == inv_.args.end()) {
            throw ArgError(prefix(key) + "command " + inv_.command + " missing required key " + std::string(key));
        }
        return take<T>(key, *it);
    }

    // A missing key and a JSON null are alike: no value.
    template <class T>
    std::optional<T> optional_arg(std::string_view key) {
        auto it = inv_.args.find(key);
        if (it == inv_.args.end() || it->is_null()) return std::nullopt;
        return take<T>(key, *it);
    }

    template <class T>
    std::shared_ptr<T> state(std::string_view key) {
        auto object = inv_.app->state().try_get<T>();
        if (!object) {
            throw ArgError("state not managed for field `" + std::string(key) + "` on command `" + inv_.command +
                           "`. You must call `.manage()` before using this command");
        }
        return object;
    }

    App& app() { return *inv_.app; }
    std::shared_ptr<App> app_handle() { return inv_.app; }
    const std::string& window_label() const { return inv_.window_label; }
    const std::string& command() const { return inv_.command; }

    // The body answers later through the returned reply; the dispatcher then sends nothing.
    Reply defer() {
        deferred_ = true;
        return inv_.reply;
    }
    bool deferred() const { return deferred_; }

private:
    std::string prefix(std::string_view key) const {
        return "invalid args `" + std::string(key) + "` for command `" + inv_.command + "`: ";
    }
    template <class T>
    T take(std::string_view key, const nlohmann::json& value) {
        try {
            return json_take::convert<T>(value);
        } catch (const std::invalid_argument& e) {
            throw ArgError(prefix(key) + e.what());
        }
    }

    Invocation& inv_;
    bool deferred_ = false;
};

}  // namespace nimbrel::framework
