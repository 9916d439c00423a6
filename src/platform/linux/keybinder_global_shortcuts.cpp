#include "platform/linux/keybinder_global_shortcuts.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <future>

#include "platform/linux/gtk_init.hpp"
#include "platform/linux/keybinder_keys.hpp"

namespace nimbrel::platform::linux_backend {

struct KeybinderGlobalShortcuts::Entry {
    std::string keystring;
    ShortcutHandler handler;
};

namespace {

bool keybinder_ready() {
    static bool ready = false;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (ensure_gtk()) {
            keybinder_init();
            // Shift is part of the combination, not a way to type another symbol.
            keybinder_set_use_cooked_accelerators(FALSE);
            ready = true;
        }
    }
    return ready;
}

// The time of the key event whose handler runs now; main thread only.
std::uint32_t g_handler_event_time = 0;

struct PendingPress {
    std::weak_ptr<KeybinderGlobalShortcuts::Entry> entry;
    std::uint32_t time = 0;
};

// keybinder calls this inside its event filter; the handler runs from an idle callback right
// after, so it may register or unregister shortcuts itself. The key event's time is only known
// here, so it travels with the press.
void on_keybinder_press(const char*, void* data) {
    auto* weak = static_cast<std::weak_ptr<KeybinderGlobalShortcuts::Entry>*>(data);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* pending = static_cast<PendingPress*>(p);
            if (auto entry = pending->entry.lock()) {
                g_handler_event_time = pending->time;
                entry->handler(ShortcutState::Pressed);
                g_handler_event_time = 0;
            }
            return G_SOURCE_REMOVE;
        },
        new PendingPress{*weak, keybinder_get_current_event_time()},
        [](gpointer p) { delete static_cast<PendingPress*>(p); });
}

void free_weak_entry(void* data) { delete static_cast<std::weak_ptr<KeybinderGlobalShortcuts::Entry>*>(data); }

// The key symbol and modifiers that produce the shortcut on the first keyboard layout: a
// symbol typed with Shift ("!") becomes its key's plain symbol ("1") with Shift added.
bool resolve_keys(const Shortcut& shortcut, guint& keysym, guint& modifiers) {
    keysym = shortcut_keysym(shortcut.key);
    modifiers = shortcut_gdk_modifiers(shortcut);
    if (keysym == 0) return false;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keysym, &keys, &count) || count == 0) {
        g_free(keys);
        return false;
    }
    bool plain = false;
    const GdkKeymapKey* shifted = nullptr;
    for (gint i = 0; i < count; ++i) {
        if (keys[i].group != 0) continue;
        if (keys[i].level == 0) plain = true;
        if (keys[i].level == 1 && shifted == nullptr) shifted = &keys[i];
    }
    if (!plain && shifted != nullptr) {
        GdkKeymapKey base{shifted->keycode, 0, 0};
        guint base_keysym = gdk_keymap_lookup_key(keymap, &base);
        if (base_keysym != 0) {
            keysym = base_keysym;
            modifiers |= GDK_SHIFT_MASK;
        }
    }
    g_free(keys);
    return true;
}

// Runs fn on the main thread and waits for its result. An idle source, not MainLoop::post: the
// call must never run on the calling thread, even while the loop is between iterations.
template <class F>
auto on_main_thread(MainLoop& loop, F fn) -> decltype(fn()) {
    using Result = decltype(fn());
    if (loop.is_main_thread()) return fn();
    struct Call {
        F fn;
        std::promise<Result> done;
    };
    auto* call = new Call{std::move(fn), {}};
    auto result = call->done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->done.set_value(c->fn());
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<Call*>(p); });
    return result.get();
}

}  // namespace

KeybinderGlobalShortcuts::KeybinderGlobalShortcuts(std::shared_ptr<MainLoop> main_loop)
    : main_loop_(std::move(main_loop)) {}

KeybinderGlobalShortcuts::~KeybinderGlobalShortcuts() {
    // keybinder lives for the process; release this object's grabs when that is safe here.
    if (!main_loop_->is_main_thread()) return;
    for (const auto& [text, entry] : entries_) keybinder_unbind_all(entry->keystring.c_str());
}

base::Result<void> KeybinderGlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    return on_main_thread(*main_loop_, [this, shortcut, handler = std::move(handler)]() mutable {
        return register_here(shortcut, std::move(handler));
    });
}

bool KeybinderGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    return on_main_thread(*main_loop_, [this, shortcut] { return unregister_here(shortcut); });
}

bool KeybinderGlobalShortcuts::is_registered(const Shortcut& shortcut) const {
    std::lock_guard g(mutex_);
    return entries_.count(shortcut.text()) != 0;
}

std::uint32_t KeybinderGlobalShortcuts::current_event_time() const {
    return main_loop_->is_main_thread() ? g_handler_event_time : 0;
}

base::Result<void> KeybinderGlobalShortcuts::register_here(const Shortcut& shortcut, ShortcutHandler handler) {
    const auto text = shortcut.text();
    if (!keybinder_ready()) return base::failure("Global hotkeys need an X display; the hotkey " + text + " is off");
    guint keysym = 0;
    guint modifiers = 0;
    if (!resolve_keys(shortcut, keysym, modifiers)) return base::failure("No key of this keyboard types the hotkey " + text);
    auto keystring = keybinder_keystring(keysym, modifiers);
    if (keystring.empty()) return base::failure("The hotkey " + text + " cannot be grabbed on this system");

    auto entry = std::make_shared<Entry>(Entry{keystring, std::move(handler)});
    {
        std::lock_guard g(mutex_);
        if (entries_.count(text) != 0) return base::failure("The hotkey " + text + " is already in use by this program");
        // Two texts for the same keys ("Ctrl+Shift+1" and "Ctrl+Shift+!") are one grab.
        for (const auto& [other, e] : entries_) {
            if (e->keystring == keystring) {
                return base::failure("The hotkey " + text + " is already in use by this program as " + other);
            }
        }
    }
    auto* data = new std::weak_ptr<Entry>(entry);
    if (!keybinder_bind_full(keystring.c_str(), on_keybinder_press, data, free_weak_entry)) {
        delete data;
        return base::failure("The hotkey " + text + " is already used by another application");
    }
    std::lock_guard g(mutex_);
    entries_[text] = std::move(entry);
    return {};
}

bool KeybinderGlobalShortcuts::unregister_here(const Shortcut& shortcut) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard g(mutex_);
        auto it = entries_.find(shortcut.text());
        if (it == entries_.end()) return false;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    keybinder_unbind_all(entry->keystring.c_str());
    return true;
}

}  // namespace nimbrel::platform::linux_backend
