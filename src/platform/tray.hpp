#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// A picture for the tray: 8-bit RGBA rows, top row first.
struct TrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const TrayImage&) const = default;
};

// One line of a tray menu: an item with its id and text, or a separator.
struct TrayMenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;

    static TrayMenuEntry item(std::string id, std::string text, bool enabled = true) {
        return TrayMenuEntry{Kind::Item, std::move(id), std::move(text), enabled};
    }
    static TrayMenuEntry separator() { return TrayMenuEntry{Kind::Separator, {}, {}, false}; }

    bool operator==(const TrayMenuEntry&) const = default;
};

// Called on the main thread with the chosen item's id and the X server time of the click or key
// that chose it (0 when the tray host did not say).
using TrayMenuHandler = std::function<void(const std::string& id, std::uint32_t event_time)>;

// A tray icon of the program. Changes may come from any thread; they happen on the main thread.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    // Replaces the picture; false when it cannot be used.
    virtual bool set_icon(const TrayImage& image) = 0;
    // Replaces the whole menu; false when it cannot be built.
    virtual bool set_menu(std::vector<TrayMenuEntry> menu) = 0;
};

struct TraySpec {
    std::string id;
    std::string title;
    TrayImage icon;
    std::vector<TrayMenuEntry> menu;
    // The menu opens on a left click too, not only on a right click.
    bool menu_on_left_click = true;
    TrayMenuHandler on_menu;
};

// The notification-area icons of the program, by id.
class Trays {
public:
    virtual ~Trays() = default;
    // Creates the icon and shows it. Any thread; fails with the reason.
    virtual base::Result<std::shared_ptr<TrayIcon>> build(TraySpec spec) = 0;
    // The icon with this id, or null.
    virtual std::shared_ptr<TrayIcon> by_id(std::string_view id) const = 0;
    // Whether anything on the desktop shows tray icons now: a StatusNotifier host or a classic
    // system tray. Any thread but the main one (it may wait for the session bus).
    virtual bool host_available() = 0;
};

}  // namespace nimbrel::platform
