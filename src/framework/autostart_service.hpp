#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel::framework {

// Where the desktop looks for programs to start at login, and what to start.
struct AutostartEntry {
    std::filesystem::path folder;     // $XDG_CONFIG_HOME/autostart
    std::string file_name;            // "com.tarnwick.nimbrel.desktop"
    std::string app_name;             // the entry's Name
    std::filesystem::path executable; // absolute; started without arguments
};

struct AutostartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The desktop entry that starts the program at login.
std::string autostart_entry_text(const AutostartEntry& entry, const std::string& exec_value);

// The framework's autostart service: an XDG autostart entry for the program, written on enable
// and removed on disable. The settings page reaches it as "plugin:autostart|enable", "disable"
// and "is_enabled". Managed state.
class AutostartService {
public:
    explicit AutostartService(AutostartEntry entry);

    // Writes the entry (replacing any older one). Throws AutostartError with the cause.
    void enable();
    // Removes the entry; nothing to remove is no error. Throws AutostartError with the cause.
    void disable();
    // True while the entry exists and the desktop would start it (not marked hidden or off).
    bool is_enabled() const;

    // One page operation by its name; throws AutostartError for a failure or an unknown name.
    nlohmann::json operation(std::string_view name);

    std::filesystem::path entry_path() const { return entry_.folder / entry_.file_name; }

private:
    AutostartEntry entry_;
};

}  // namespace nimbrel::framework
