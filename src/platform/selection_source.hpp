#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::platform {

// The text other applications have selected: the primary selection (the text selected last,
// which needs no key press to read) and the owner changes of the clipboard, for the translation
// features' Ctrl+C exchange. One thread at a time.
class SelectionSource {
public:
    virtual ~SelectionSource() = default;
    // The process that owns the primary selection; 0 when nobody does or it cannot be told.
    virtual std::uint32_t primary_owner_pid() = 0;
    // The primary selection's text; no value when it has none or the owner does not answer in time.
    virtual std::optional<std::string> read_primary_text(std::chrono::milliseconds limit) = 0;
    // A number that moves on with every new clipboard owner.
    virtual std::uint64_t clipboard_changes() = 0;
    // Waits until the clipboard gets a new owner or the time is up; true on a change.
    virtual bool wait_for_clipboard_change(std::chrono::milliseconds timeout) = 0;
    // The clipboard's text; no value when it has none or the owner does not answer in time.
    virtual std::optional<std::string> read_clipboard_text(std::chrono::milliseconds limit) = 0;
};

}  // namespace nimbrel::platform
