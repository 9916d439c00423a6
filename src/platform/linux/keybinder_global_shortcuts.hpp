#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "platform/main_loop.hpp"

namespace nimbrel::platform::linux_backend {

// Global shortcuts through keybinder-3.0: passive key grabs on the X root window. Cooked
// accelerators are off, so a shortcut is its physical keys: "Ctrl+Shift+!" is Ctrl+Shift and the
// key that types "!" on the first keyboard layout. keybinder reports presses only, so handlers
// hear Pressed and never Released. All keybinder work runs on the main thread; calls from other
// threads wait for it there.
class KeybinderGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit KeybinderGlobalShortcuts(std::shared_ptr<MainLoop> main_loop);
    ~KeybinderGlobalShortcuts() override;

    base::Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
    bool unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) const override;
    std::uint32_t current_event_time() const override;

    struct Entry;

private:
    base::Result<void> register_here(const Shortcut& shortcut, ShortcutHandler handler);
    bool unregister_here(const Shortcut& shortcut);

    std::shared_ptr<MainLoop> main_loop_;
    mutable std::mutex mutex_;
    // By the shortcut's text; each holds the keybinder text it was bound under.
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace nimbrel::platform::linux_backend
