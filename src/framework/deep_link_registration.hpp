#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace nimbrel::framework {

// What the desktop needs to hand links of a scheme to the program: a desktop entry that
// declares the scheme's handler type, and that entry as the default handler in mimeapps.list.
struct DeepLinkRegistration {
    std::filesystem::path applications_folder;  // $XDG_DATA_HOME/applications
    std::filesystem::path mimeapps_list;        // $XDG_CONFIG_HOME/mimeapps.list
    std::string desktop_file_name;              // "nimbrel.desktop"
    std::string app_name;                       // the entry's Name
    std::string scheme;                         // "nimbrel"
    std::filesystem::path executable;           // absolute
};

struct DeepLinkRegistrationOutcome {
    bool desktop_entry_written = false;
    bool default_written = false;
};

// The executable as the first word of an Exec value: quoted and escaped as the desktop entry
// format requires. Nothing for a path the format cannot carry.
std::optional<std::string> desktop_exec_program(const std::filesystem::path& executable);

// The Exec value that starts the executable with the link: the path, quoted and escaped as
// the desktop entry format requires, then " %u". Nothing for a path the format cannot carry.
std::optional<std::string> desktop_exec_value(const std::filesystem::path& executable);

// The whole desktop entry for the registration.
std::string desktop_entry_text(const DeepLinkRegistration& registration, const std::string& exec_value);

// mimeapps.list's text with "x-scheme-handler/<scheme>=<desktop file>;" as the default in
// [Default Applications]; every other line stays as it was.
std::string with_default_handler(const std::string& mimeapps_text, const std::string& mime_type,
                                 const std::string& desktop_file_name);

// Writes the desktop entry when it is missing or its Exec differs from this executable, and
// makes it the scheme's default handler when it is not. Meant to run at every start. Fails with
// the cause when a file cannot be written.
base::Result<DeepLinkRegistrationOutcome> register_deep_link_scheme(const DeepLinkRegistration& registration);

// This process's executable (/proc/self/exe), absolute; nothing when unknown.
std::optional<std::filesystem::path> current_executable();

}  // namespace nimbrel::framework
