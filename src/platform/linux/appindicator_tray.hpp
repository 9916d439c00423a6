#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/main_loop.hpp"
#include "platform/tray.hpp"

namespace nimbrel::platform::linux_backend {

// Tray icons through ayatana-appindicator: a StatusNotifierItem where the desktop has a
// StatusNotifier host, and the library's own classic (XEmbed) tray icon where only a system tray
// exists. The indicator takes its picture from a file, so each picture is written once as a PNG
// into a private folder of the runtime directory, removed again when the program ends.
class AppIndicatorTrays final : public Trays, public std::enable_shared_from_this<AppIndicatorTrays> {
public:
    explicit AppIndicatorTrays(std::shared_ptr<MainLoop> main_loop);
    ~AppIndicatorTrays() override;

    base::Result<std::shared_ptr<TrayIcon>> build(TraySpec spec) override;
    std::shared_ptr<TrayIcon> by_id(std::string_view id) const override;
    bool host_available() override;

    // The file that holds the picture, written on first use; empty when it cannot be written.
    // Main thread.
    std::string icon_file(const TrayImage& image);
    const std::shared_ptr<MainLoop>& main_loop() const { return main_loop_; }

private:
    base::Result<std::shared_ptr<TrayIcon>> build_here(TraySpec spec);

    std::shared_ptr<MainLoop> main_loop_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
    // Main thread only.
    std::filesystem::path folder_;
    std::set<std::string> written_;
};

}  // namespace nimbrel::platform::linux_backend
