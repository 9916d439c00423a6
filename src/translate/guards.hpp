#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "settings/settings.hpp"
#include "framework/app.hpp"

// What every translation of the user's selection shares: the one-operation flag and the
// ignored-application checks.
namespace nimbrel::translate {

// The flag held while a hotkey flow or a replace runs. Only its owner clears it, on every exit
// path; a holder older than 200 s (three attempts of 60 s plus the pauses and waits) counts as
// stale and is taken over.
class InFlight {
public:
    // A token for release, or nothing when another operation holds the flag.
    std::optional<std::int64_t> try_acquire(std::int64_t now_ms);
    // Clears the flag when this token still holds it.
    void release(std::int64_t token);
    bool held(std::int64_t now_ms) const;

    static constexpr std::int64_t kStaleAfterMs = 200000;

private:
    std::atomic<std::int64_t> holder_{0};
};

// Milliseconds of a monotonic clock, never 0.
std::int64_t monotonic_ms();

// Holds the flag for a scope (see hold_in_flight()).
class InFlightGuard {
public:
    InFlightGuard() = default;
    InFlightGuard(std::shared_ptr<InFlight> flag, std::int64_t token) : flag_(std::move(flag)), token_(token) {}
    InFlightGuard(InFlightGuard&& other) noexcept : flag_(std::move(other.flag_)), token_(other.token_) {
        other.token_.reset();
    }
    InFlightGuard& operator=(InFlightGuard&&) = delete;
    ~InFlightGuard() {
        if (flag_ && token_) flag_->release(*token_);
    }

private:
    std::shared_ptr<InFlight> flag_;
    std::optional<std::int64_t> token_;
};

// The file stem of the process that shows the window in front now.
std::optional<std::string> foreground_app_name(const platform::Platform& p);

// True when the name matches the ignored applications of the settings.
bool is_app_ignored(settings::SettingsState& settings, const std::string& name);

// Fails with "Translation blocked for ignored app: <name>" for the remembered previous application
// (else the one in front).
base::Result<void> ensure_target_app_allowed(framework::App& app, settings::SettingsState& settings);

}  // namespace nimbrel::translate
