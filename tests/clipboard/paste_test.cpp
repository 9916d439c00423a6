#include "clipboard/paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste_keys.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_x11_clipboard.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using platform::fake::FakeFormat;
using platform::fake::FakeOwner;
using platform::fake::FakeTarget;
using platform::fake::FakeX11Clipboard;
using platform::fake::unicode_text_bytes;
namespace vk = platform::vk;

using Pairs = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
Pairs pairs(const ClipboardSnapshot& s) {
    Pairs out;
    for (const auto& f : s) out.emplace_back(f.name, f.data);
    return out;
}

class PasteTest : public ::testing::Test {
protected:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& t : fake.clipboard->owner_targets()) out.push_back(t.name);
        return out;
    }
    // What the clipboard offers now, by target.
    std::map<std::string, std::string> offered() const {
        std::map<std::string, std::string> out;
        for (const auto& t : fake.clipboard->owner_targets()) out[t.name] = std::string(t.data.begin(), t.data.end());
        return out;
    }
    std::vector<std::string> files_on_clipboard() {
        auto reader = fake.clipboard->reader();
        if (!reader->open()) return {};
        return reader->file_list();
    }
    platform::fake::FakePlatform fake;
    platform::Platform p = fake.platform();
    ClipboardState state;
};

TEST_F(PasteTest, TextWriteRaisesTheCounterOnlyForAWriteThatHappened) {
    EXPECT_TRUE(write_text_to_clipboard(p, state, "h\xC3\xA9llo"));
    EXPECT_EQ(fake.clipboard->owner_window(), FakeX11Clipboard::kOwnWindow);
    EXPECT_EQ(offered().at("UTF8_STRING"), "h\xC3\xA9llo");
    EXPECT_EQ(fake.clipboard->reader()->read_text().text, "h\xC3\xA9llo");
    EXPECT_EQ(state.self_write_count(), 1);

    // A write that fails is reported and leaves no count behind to swallow the user's next copy.
    state.take_self_write_count();
    fake.clipboard->fail_next_publish("publish refused");
    EXPECT_EQ(write_text_to_clipboard(p, state, "x"), base::failure("publish refused"));
    EXPECT_EQ(state.self_write_count(), 0);

    fake.clipboard->fail_opens(-1);
    auto written = write_text_to_clipboard(p, state, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("OpenClipboard failed after 5 retries: ", 0), 0u) << written.error();
    EXPECT_EQ(state.self_write_count(), 0);
}

TEST_F(PasteTest, OpenRetriesFiveTimesTwentyMillisecondsApart) {
    fake.clipboard->fail_opens(4);
    EXPECT_TRUE(open_clipboard_for_paste(p));
    EXPECT_EQ(fake.clipboard->open_attempts(), 5);
    EXPECT_EQ(fake.clock->sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(20)));
}

// The names of numbered formats (clips synced from the other platform carry them) and the formats
// a snapshot of such a clipboard leaves out, on the clipboard of numbered formats.
class NumberedPasteTest : public PasteTest {
protected:
    NumberedPasteTest() {
        p.clipboard_reader = numbered;
        p.clipboard_writer = numbered;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : numbered->content()) out.push_back(f.name);
        return out;
    }
    std::shared_ptr<platform::fake::FakeClipboard> numbered = std::make_shared<platform::fake::FakeClipboard>();
};

TEST_F(NumberedPasteTest, RepresentationsAreWrittenByNameAndUnwritableNamesSkipped) {
    EXPECT_EQ(write_representations(p, ClipboardSnapshot{}), base::failure("No representations to write"));
    EXPECT_EQ(numbered->open_attempts(), 0);

    ClipboardSnapshot formats = {{"CF_13", unicode_text_bytes("t")}, {"HTML Format", {'h'}}, {"CF_X1", {1}},
                                 {"CF_", {2}},                       {"CF_0", {3}},          {"CF_8", {4, 5}}};
    EXPECT_TRUE(write_representations(p, formats));
    EXPECT_EQ(names(), (std::vector<std::string>{"CF_13", "HTML Format", "CF_8"}));
    EXPECT_EQ(numbered->content()[1].id, numbered->registered_id("HTML Format"));
    EXPECT_EQ(state.self_write_count(), 0);  // the callers count their own writes
}

TEST_F(NumberedPasteTest, SnapshotCopiesEveryCopyableFormatAndLeavesTheClipboardAlone) {
    numbered->set_content({
        FakeFormat{2, "", {1}, std::nullopt, false},                     // CF_BITMAP: a GDI handle
        FakeFormat{8, "", {1, 2, 3}, std::nullopt, false},               // CF_DIB
        FakeFormat{0, "Rich Text Format", {'{'}, std::nullopt, false},
        FakeFormat{0, "Huge", {}, 300ull << 20, false},                  // above the cap
        FakeFormat{0, "Empty", {}, std::nullopt, false},
    });
    auto before = numbered->sequence_number();
    auto result = save_clipboard(p);
    ASSERT_TRUE(result) << result.error();
    auto snapshot = *result;
    EXPECT_EQ(pairs(snapshot), (Pairs{{"CF_8", {1, 2, 3}}, {"Rich Text Format", {'{'}}}));
    EXPECT_EQ(numbered->sequence_number(), before);

    numbered->fail_opens(-1);
    auto failed = save_clipboard(p);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("save_clipboard: cannot open clipboard: OpenClipboard failed", 0), 0u);
}

TEST_F(PasteTest, RestoreWritesASnapshotBackAndIgnoresAnEmptyOne) {
    restore_clipboard(p, state, {});
    EXPECT_EQ(fake.clipboard->open_attempts(), 0);
    EXPECT_EQ(state.self_write_count(), 0);

    restore_clipboard(p, state, {{"UTF8_STRING", test_support::bytes("back")}});
    EXPECT_EQ(names(), (std::vector<std::string>{"UTF8_STRING"}));
    EXPECT_EQ(state.self_write_count(), 1);

    state.take_self_write_count();
    fake.clipboard->fail_next_publish("refused");
    restore_clipboard(p, state, {{"UTF8_STRING", test_support::bytes("again")}});
    EXPECT_EQ(state.self_write_count(), 0);
}

TEST_F(PasteTest, FileListDropsBlankLinesButKeepsTheOthersAsTheyAre) {
    EXPECT_TRUE(write_file_list_to_clipboard(p, "/tmp/a b\n\n   \n /tmp/c\n"));
    // Every line but the blank ones, as it was; a file list of URIs carries the absolute path only.
    EXPECT_EQ(offered().at("UTF8_STRING"), "/tmp/a b\n /tmp/c");
    EXPECT_EQ(offered().at("text/uri-list"), "file:///tmp/a%20b\r\n");
    EXPECT_EQ(files_on_clipboard(), (std::vector<std::string>{"/tmp/a b"}));

    auto attempts = fake.clipboard->open_attempts();
    EXPECT_EQ(write_file_list_to_clipboard(p, "\n  \n\t\n"), base::failure("No file paths"));
    EXPECT_EQ(fake.clipboard->open_attempts(), attempts);
}

TEST_F(PasteTest, HeldModifiersAreReleasedBeforeTheShortcut) {
    fake.keyboard->hold(vk::kRightAlt);
    fake.keyboard->hold(vk::kLeftShift);
    auto held = held_modifier_keys(p);
    EXPECT_EQ(held, (HeldModifiers{false, false, true, false, false, false, false, true}));
    EXPECT_TRUE(simulate_paste(p));
    using S = platform::KeyStroke;
    EXPECT_EQ(fake.keyboard->sent(), (std::vector<S>{{vk::kLeftShift, false, false},
                                                     {vk::kRightAlt, false, true},
                                                     {vk::kLeftControl, true, false},
                                                     {vk::kV, true, false},
                                                     {vk::kV, false, false},
                                                     {vk::kLeftControl, false, false}}));
}

TEST_F(PasteTest, ShortSendIsAFailure) {
    fake.keyboard->accept_limit(3);
    EXPECT_FALSE(simulate_copy(p));
    EXPECT_EQ(fake.keyboard->sent().size(), 3u);
    EXPECT_EQ(fake.keyboard->sent()[1].key, vk::kC);
}

TEST_F(PasteTest, PreviousApplicationIsRememberedCheckedAndActivated) {
    auto& windows = *fake.desktop_windows;
    EXPECT_EQ(remember_previous_app(p, state), 0u);  // nothing in front
    EXPECT_FALSE(previous_app_is_alive(p, state));
    activate_previous_app(p, state);
    EXPECT_TRUE(windows.activations().empty());

    windows.add_window(0x400001, 77);
    windows.add_process(77, "/usr/bin/gnome-text-editor.bin");
    windows.set_foreground(0x400001);
    EXPECT_EQ(remember_previous_app(p, state), 77u);
    EXPECT_EQ(previous_app_name(p, state), std::optional<std::string>("gnome-text-editor"));
    EXPECT_TRUE(previous_app_is_alive(p, state));
    EXPECT_TRUE(previous_app_is_foreground(p, state));

    windows.add_window(0x500001, 90);
    windows.set_foreground(0x500001);
    EXPECT_FALSE(previous_app_is_foreground(p, state));
    activate_previous_app(p, state);
    EXPECT_EQ(windows.activations(), std::vector<platform::NativeWindow>{0x400001});
    EXPECT_TRUE(previous_app_is_foreground(p, state));

    // The window id now belongs to another process: the remembered application is gone.
    windows.add_window(0x400001, 78);
    EXPECT_FALSE(previous_app_is_alive(p, state));
    windows.remove_window(0x400001);
    EXPECT_FALSE(previous_app_is_alive(p, state));
    EXPECT_FALSE(previous_app_name(p, state));
    activate_previous_app(p, state);
    EXPECT_EQ(windows.activations().size(), 1u);
}

TEST_F(PasteTest, WindowWithoutProcessIdFallsBackToTheWindowAlone) {
    auto& windows = *fake.desktop_windows;
    windows.add_window(0x600001, 0);  // on another host, or no id published
    windows.set_foreground(0x600001);
    EXPECT_EQ(remember_previous_app(p, state), 0u);
    EXPECT_TRUE(previous_app_is_alive(p, state));
    EXPECT_TRUE(previous_app_is_foreground(p, state));
    EXPECT_FALSE(previous_app_name(p, state));
}

TEST_F(PasteTest, BlockingPoolJobsCarryTheResults) {
    auto app = std::make_shared<framework::App>(fake.platform());
    fake.clipboard->take_ownership(FakeOwner{0x1100001, {FakeTarget{"UTF8_STRING", test_support::bytes("kept")}}});
    auto snapshot = save_clipboard_task(*app).get();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), 1u);

    fake.desktop_windows->add_window(0x700001, 5);
    fake.desktop_windows->set_foreground(0x700001);
    remember_previous_app(p, clipboard_state(*app));
    fake.desktop_windows->set_foreground(0);
    activate_previous_app_task(*app).get();
    EXPECT_EQ(fake.desktop_windows->foreground_window(), 0x700001u);
    EXPECT_TRUE(simulate_paste_task(*app).get());
    EXPECT_EQ(fake.keyboard->sent().size(), 4u);
}

TEST(PasteKeys, TerminalsGetShiftInsertAndEveryOtherWindowCtrlV) {
    using platform::WindowClass;
    struct Case {
        std::optional<WindowClass> window_class;
        PasteKeys keys;
    };
    const Case cases[] = {
        {WindowClass{"xterm", "XTerm"}, PasteKeys::ShiftInsert},
        {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, PasteKeys::ShiftInsert},
        {WindowClass{"gnome-terminal-server", "Gnome-terminal"}, PasteKeys::ShiftInsert},
        {WindowClass{"konsole", "konsole"}, PasteKeys::ShiftInsert},
        {WindowClass{"Alacritty", "Alacritty"}, PasteKeys::ShiftInsert},
        {WindowClass{"kitty", "kitty"}, PasteKeys::ShiftInsert},
        {WindowClass{"urxvt", "URxvt"}, PasteKeys::ShiftInsert},
        {WindowClass{"nimbrel_paste_target", "Nimbrel_paste_target"}, PasteKeys::ControlV},
        {WindowClass{"Navigator", "firefox-esr"}, PasteKeys::ControlV},
        {WindowClass{"gedit", "Gedit"}, PasteKeys::ControlV},
        {WindowClass{"", ""}, PasteKeys::ControlV},
        {std::nullopt, PasteKeys::ControlV},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paste_keys_for(c.window_class), c.keys) << (c.window_class ? c.window_class->name : "no class");
    }
}

// A paste on a desktop with X11's selections: an editor that pastes the clipboard on Ctrl+V and a
// terminal that pastes the primary selection on Shift+Insert.
class X11PasteTest : public PasteTest {
protected:
    static constexpr platform::NativeWindow kTerminal = 0x800001;
    static constexpr platform::NativeWindow kEditor = 0x900001;
    static constexpr std::uint32_t kTerminalPid = 4242;

    X11PasteTest() {
        fake.desktop_windows->add_window(kTerminal, kTerminalPid, platform::WindowClass{"xterm", "XTerm"});
        fake.desktop_windows->add_window(kEditor, 77, platform::WindowClass{"gedit", "Gedit"});
        // The terminal pastes what the primary selection offers when the keys arrive.
        fake.keyboard->on_send([this](const std::vector<platform::KeyStroke>& strokes) {
            if (std::none_of(strokes.begin(), strokes.end(), [](const auto& s) { return s.key == vk::kInsert && s.down; })) return;
            for (const auto& t : x11.paste_primary_as(kTerminalPid)) {
                if (t.name == "UTF8_STRING") pasted = std::string(t.data.begin(), t.data.end());
            }
            if (take_primary_meanwhile) x11.select_primary(0x1200001, "selected meanwhile");
        });
    }
    std::map<std::string, std::string> primary() const {
        std::map<std::string, std::string> out;
        for (const auto& t : x11.primary_targets()) out[t.name] = std::string(t.data.begin(), t.data.end());
        return out;
    }
    // The clip on the clipboard, the window in front, and what was selected before.
    void prepare(platform::NativeWindow front, std::optional<std::string> selected) {
        ASSERT_TRUE(write_text_to_clipboard(p, state, "the clip \xE2\x82\xAC"));
        fake.desktop_windows->set_foreground(front);
        fake.selections->primary_text = selected;
        if (selected) x11.select_primary(kEditor, *selected);
    }

    FakeX11Clipboard& x11 = *fake.clipboard;
    std::optional<std::string> pasted;
    bool take_primary_meanwhile = false;
};

TEST_F(X11PasteTest, ATerminalPastesTheClipWithShiftInsertAndThePrimarySelectionGetsItsTextBack) {
    prepare(kTerminal, "selected before");
    fake.keyboard->hold(vk::kRightControl);
    EXPECT_TRUE(simulate_paste(p));
    using S = platform::KeyStroke;
    EXPECT_EQ(fake.keyboard->sent(), (std::vector<S>{{vk::kRightControl, false, true},
                                                     {vk::kLeftShift, true, false},
                                                     {vk::kInsert, true, false},
                                                     {vk::kInsert, false, false},
                                                     {vk::kLeftShift, false, false}}));
    EXPECT_EQ(pasted, "the clip \xE2\x82\xAC");
    EXPECT_EQ(x11.primary_owner_window(), platform::fake::FakeX11Clipboard::kOwnWindow);
    EXPECT_EQ(primary(), (std::map<std::string, std::string>{{"UTF8_STRING", "selected before"},
                                                             {"text/plain;charset=utf-8", "selected before"},
                                                             {"STRING", "selected before"},
                                                             {"TEXT", "selected before"},
                                                             {"text/plain", "selected before"}}));
    EXPECT_EQ(x11.owner_window(), platform::fake::FakeX11Clipboard::kOwnWindow) << "the clip stays on the clipboard";
}

TEST_F(X11PasteTest, APrimarySelectionThatHeldNothingIsGivenUpAndANewerOneIsLeftAlone) {
    prepare(kTerminal, std::nullopt);
    EXPECT_TRUE(simulate_paste(p));
    EXPECT_EQ(pasted, "the clip \xE2\x82\xAC");
    EXPECT_EQ(x11.primary_owner_window(), std::nullopt);

    pasted.reset();
    take_primary_meanwhile = true;
    fake.selections->primary_text = "selected before";
    EXPECT_TRUE(simulate_paste(p));
    EXPECT_EQ(pasted, "the clip \xE2\x82\xAC");
    EXPECT_EQ(x11.primary_owner_window(), 0x1200001u);
    EXPECT_EQ(primary().at("UTF8_STRING"), "selected meanwhile");
}

TEST_F(X11PasteTest, AnOrdinaryWindowGetsCtrlVAndThePrimarySelectionIsNotTouched) {
    prepare(kEditor, "selected before");
    EXPECT_TRUE(simulate_paste(p));
    EXPECT_EQ(fake.keyboard->sent()[0], (platform::KeyStroke{vk::kLeftControl, true, false}));
    EXPECT_EQ(fake.keyboard->sent()[1].key, vk::kV);
    EXPECT_EQ(pasted, std::nullopt);
    EXPECT_EQ(x11.primary_owner_window(), kEditor) << "an editor keeps its selection, so Ctrl+V replaces it";
}

}  // namespace
}  // namespace nimbrel::clipboard
