#pragma once
#include <memory>
#include <optional>
#include <string>

#include "clipboard/paste.hpp"
#include "framework/app.hpp"

// The two translation hotkeys (the popup flow and the silent replace with its HUD) and the
// paste-back that the silent flow and the popup's Replace share.
namespace nimbrel::translate {

inline constexpr const char* kHudLabel = "translate-hud";

// Makes the HUD click-through. Set-up, where the two translation hotkey slots are given the
// actions below before the start-up hotkeys are registered.
void start_translation(framework::App& app);

void on_selection_translate_hotkey(framework::App& app);
void on_silent_translate_hotkey(framework::App& app);

enum class HudState { Translating, Done, NoSelection, TooLong, LoginRequired, Failed, PasteFailed };
const char* hud_state_name(HudState state);
void show_hud(const std::shared_ptr<framework::App>& app, HudState state);
void clear_hud(framework::App& app);

// How putting a text over the user's selection ended.
enum class PasteBack { Pasted, NotPosted, NotInFront, WriteFailed };
struct PasteBackResult {
    PasteBack outcome = PasteBack::Pasted;
    std::string error;  // WriteFailed: the writer's text
};
// Writes the text to the clipboard, brings the remembered application back, sends the paste keys
// (clipboard::simulate_paste) when it is in front, and puts the snapshot back once that application has read the text (up to 5 s;
// where the clipboard cannot tell, after 200 ms). A failed write sends no paste keys (the clipboard
// would paste whatever it held); a copy made elsewhere meanwhile is kept, not overwritten by the
// snapshot. Blocking.
PasteBackResult paste_over_selection(framework::App& app, const std::string& text,
                                     const clipboard::ClipboardSnapshot& snapshot);

}  // namespace nimbrel::translate
