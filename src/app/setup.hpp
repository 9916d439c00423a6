#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "framework/app.hpp"
#include "platform/message_box.hpp"

namespace nimbrel::app {

// A fatal set-up failure; the framework ends the process with "Failed to setup app: <text>".
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data folder cannot be created or written (a read-only disk or folder, a full disk): the
// program cannot run, but nothing crashed. The user is told which folder and why, and the
// program exits with code 1.
class DataFolderUnusable : public std::runtime_error {
public:
    DataFolderUnusable(std::filesystem::path folder, std::string reason)
        : std::runtime_error(folder.string() + ": " + reason), folder_(std::move(folder)), reason_(std::move(reason)) {}
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path folder_;
    std::string reason_;
};

// The message for DataFolderUnusable: a native message box, which goes to standard error where
// there is no display.
void report_unusable_data_folder(const DataFolderUnusable& error, platform::MessageBoxes* boxes);

// Turns the bare application into the running program, once, on the main thread: logging,
// crash capture, recovery, the database, settings, shared state, tasks, threads, tray and
// hotkeys, in that order. Throws DataFolderUnusable when the data folder cannot be written and
// SetupError on any other fatal failure.
void setup_app(framework::App& app);

}  // namespace nimbrel::app
