#include <gtest/gtest.h>

#include "app/panel/main_panel.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "diagnostics/tracker.hpp"
#include "diagnostics/usage_event.hpp"
#include "platform/fake/fake_window.hpp"
#include "store_test_support.hpp"
#include "support/byte_text.hpp"

namespace nimbrel::clipboard {
namespace {

using platform::KeyStroke;
using test_support::bytes;
namespace vk = platform::vk;

struct Events final : diagnostics::UsageTracker {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    bool enqueue(diagnostics::UsageEvent e) override {
        std::lock_guard g(mutex);
        seen.emplace_back(e.name, e.properties);
        return true;
    }
};

// The text targets a text written to the clipboard is offered as.
const std::vector<std::string> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};

const std::vector<KeyStroke> kCtrlV = {
    {vk::kLeftControl, true, false}, {vk::kV, true, false}, {vk::kV, false, false}, {vk::kLeftControl, false, false}};

struct PasteCommands : ::testing::Test {
    test::TestApp t;
    test::TempDir data;
    std::shared_ptr<DbState> db;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<platform::fake::FakeWindow> main = std::make_shared<platform::fake::FakeWindow>("main");
    static constexpr platform::NativeWindow kEditor = 0x4200007;
    static constexpr platform::NativeWindow kOtherApp = 0x4300002;

    void SetUp() override {
        app::panel::give_panel_calls(*t.app);
        t.fake.env->set("XDG_DATA_HOME", data.path().string());
        db = std::make_shared<DbState>(open_database(data / "nimbrel.db", t.fake.clock), t.fake.clock);
        t.app->state().manage(db);
        auto slot = std::make_shared<diagnostics::Tracker>();
        *slot->slot.lock() = events;
        t.app->state().manage(slot);
        t.app->windows().add(main);
        main->show();
        // The editor had the focus when the panel came up.
        t.fake.desktop_windows->add_window(kEditor, 4321);
        t.fake.desktop_windows->set_foreground(kEditor);
        remember_previous_app(t.app->platform(), clipboard_state(*t.app));
        t.fake.desktop_windows->set_foreground(0);
        t.fake.clipboard->copy_text(kOtherApp, "before");
    }
    std::int64_t add(ContentType type, std::optional<std::string> text, std::vector<ClipRepresentation> reps = {},
                     std::optional<std::vector<std::uint8_t>> image = std::nullopt) {
        NewClip clip;
        clip.content_type = type;
        clip.text_content = std::move(text);
        clip.image_data = std::move(image);
        clip.content_hash = "h" + std::to_string(++n_);
        clip.representations = std::move(reps);
        return insert_clip(*db, std::move(clip)).id;
    }
    std::string clipboard_text() { return t.fake.clipboard->reader()->read_text().text; }
    std::vector<std::string> clipboard_targets() {
        std::vector<std::string> out;
        for (const auto& target : t.fake.clipboard->owner_targets()) out.push_back(target.name);
        return out;
    }
    std::vector<std::string> clipboard_files() {
        auto reader = t.fake.clipboard->reader();
        if (!reader->open()) return {};
        return reader->file_list();
    }
    std::int64_t uses(std::int64_t id) { return get_clip_by_id(*db, id)->use_count; }
    std::vector<std::pair<std::string, nlohmann::json>> seen() {
        std::lock_guard g(events->mutex);
        return events->seen;
    }
    int n_ = 0;
};

TEST_F(PasteCommands, PasteHidesReturnsTheFocusWaitsThenWritesTheCapturedFormatsAndSendsCtrlV) {
    auto id = add(ContentType::Html, "Bold", {{"UTF8_STRING", bytes("Bold")}, {"text/html", {'<', 'b', '>'}}});
    auto preview = std::make_shared<platform::fake::FakeWindow>("preview");
    t.app->windows().add(preview);
    auto r = t.call("paste_clip", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(preview->closed());
    EXPECT_FALSE(*main->is_visible());
    EXPECT_EQ(t.fake.desktop_windows->activations(), (std::vector<platform::NativeWindow>{kEditor}));
    // The desktop reported the editor focused at once: no fixed wait.
    EXPECT_EQ(t.fake.desktop_windows->focus_waits(), 1);
    EXPECT_TRUE(t.fake.clock->sleeps().empty());
    // The captured formats in their order, then the text targets they lacked.
    EXPECT_EQ(clipboard_targets(), (std::vector<std::string>{"UTF8_STRING", "text/html", "text/plain;charset=utf-8",
                                                             "STRING", "TEXT", "text/plain"}));
    EXPECT_EQ(clipboard_text(), "Bold");
    EXPECT_EQ(t.fake.keyboard->sent(), kCtrlV);
    EXPECT_EQ(clipboard_state(*t.app).self_write_count(), 1) << "the monitor must drop our own write";
    EXPECT_EQ(uses(id), 2);
    EXPECT_EQ(seen(), (decltype(seen()){{"clip_pasted", {{"content_type", "html"}}}}));
}

TEST_F(PasteCommands, WithoutAFocusReportThePasteWaitsTheWholeRefocusDelay) {
    auto id = add(ContentType::Text, "x");
    t.fake.desktop_windows->confirm_focus(false);
    ASSERT_TRUE(t.call("paste_clip", {{"id", id}}).ok);
    EXPECT_EQ(t.fake.clock->sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)}));
    EXPECT_EQ(t.fake.keyboard->sent(), kCtrlV);
}

TEST_F(PasteCommands, APasteWhoseKeysCannotBeSentRejectsWithAText) {
    auto id = add(ContentType::Text, "x");
    for (std::size_t taken : {0u, 2u}) {
        t.fake.keyboard->accept_limit(taken);
        for (const char* command : {"paste_clip", "paste_clip_plain"}) {
            auto r = t.call(command, {{"id", id}});
            EXPECT_FALSE(r.ok) << command << " with " << taken << " keys taken";
            EXPECT_EQ(r.value, "The paste keys could not be sent to the application") << command;
        }
    }
    // The clip is on the clipboard for a paste by hand; no paste is reported.
    EXPECT_EQ(clipboard_text(), "x");
    EXPECT_TRUE(seen().empty());
}

TEST_F(PasteCommands, HeldModifiersAreReleasedBeforeCtrlV) {
    auto id = add(ContentType::Text, "x");
    t.fake.keyboard->hold(vk::kLeftShift);
    t.fake.keyboard->hold(vk::kRightControl);
    ASSERT_TRUE(t.call("paste_clip", {{"id", id}}).ok);
    auto sent = t.fake.keyboard->sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], (KeyStroke{vk::kRightControl, false, true}));
    EXPECT_EQ(sent[1], (KeyStroke{vk::kLeftShift, false, false}));
    EXPECT_EQ(std::vector<KeyStroke>(sent.begin() + 2, sent.end()), kCtrlV);
}

TEST_F(PasteCommands, UnknownAndDeletedClipsAreNotFoundAndNothingIsWrittenOrSent) {
    auto deleted = add(ContentType::Image, std::nullopt, {{"image/png", {1, 2, 3}}}, std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(t.call("delete_clip", {{"id", deleted}}).ok);
    events->seen.clear();
    struct Case {
        const char* command;
        std::int64_t id;
        bool returns_focus;
    };
    const Case cases[] = {
        {"copy_clip", 999, false},        {"copy_clip", deleted, false},       {"paste_clip", 999, true},
        {"paste_clip", deleted, true},    {"paste_clip_plain", 999, true},    {"paste_clip_plain", deleted, true},
    };
    for (const auto& c : cases) {
        main->show();
        auto activations = t.fake.desktop_windows->activations().size();
        auto r = t.call(c.command, {{"id", c.id}});
        EXPECT_FALSE(r.ok) << c.command << " " << c.id;
        EXPECT_EQ(r.value, "Clip not found") << c.command << " " << c.id;
        EXPECT_EQ(!*main->is_visible(), c.returns_focus) << c.command;
        EXPECT_EQ(t.fake.desktop_windows->activations().size() - activations, c.returns_focus ? 1u : 0u) << c.command;
    }
    EXPECT_EQ(clipboard_text(), "before");
    EXPECT_TRUE(t.fake.keyboard->sent().empty());
    EXPECT_EQ(clipboard_state(*t.app).self_write_count(), 0);
    EXPECT_TRUE(seen().empty());
}

TEST_F(PasteCommands, CopyPutsTheClipBackWithoutHidingOrKeys) {
    auto id = add(ContentType::FilePath, "/tmp/a b.txt\n/tmp/c");
    auto r = t.call("copy_clip", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(*main->is_visible());
    EXPECT_TRUE(t.fake.desktop_windows->activations().empty());
    EXPECT_EQ(clipboard_files(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));
    EXPECT_TRUE(t.fake.keyboard->sent().empty());
    EXPECT_EQ(uses(id), 2);
    EXPECT_EQ(seen(), (decltype(seen()){{"clip_copied", {{"content_type", "file_path"}}}}));
}

TEST_F(PasteCommands, PlainPasteWritesOnlyTheText) {
    auto id = add(ContentType::Html, "Bold words", {{"text/html", {'<', 'b', '>'}}});
    ASSERT_TRUE(t.call("paste_clip_plain", {{"id", id}}).ok);
    EXPECT_EQ(clipboard_targets(), kTextTargets);
    EXPECT_EQ(clipboard_text(), "Bold words");
    EXPECT_EQ(t.fake.keyboard->sent(), kCtrlV);
    EXPECT_EQ(clipboard_state(*t.app).self_write_count(), 1);
    EXPECT_EQ(uses(id), 2);
    EXPECT_EQ(seen(), (decltype(seen()){{"clip_pasted_plain", nlohmann::json::object()}}));
}

TEST_F(PasteCommands, PlainPasteOfAClipWithoutTextPastesNothing) {
    auto id = add(ContentType::Image, std::nullopt, {}, std::vector<std::uint8_t>{1, 2, 3});
    auto r = t.call("paste_clip_plain", {{"id", id}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_FALSE(*main->is_visible());
    EXPECT_EQ(clipboard_text(), "before");
    EXPECT_EQ(clipboard_state(*t.app).self_write_count(), 0) << "a raised count without a write would swallow the user's next copy";
    EXPECT_TRUE(t.fake.keyboard->sent().empty()) << "Ctrl+V would paste whatever the clipboard holds";
    EXPECT_EQ(uses(id), 1);
    EXPECT_TRUE(seen().empty());
}

TEST_F(PasteCommands, ABusyClipboardFailsThePasteBeforeAnyKey) {
    auto id = add(ContentType::Text, "x");
    t.fake.clipboard->fail_opens(-1);
    for (const char* command : {"paste_clip", "paste_clip_plain", "copy_clip"}) {
        auto r = t.call(command, {{"id", id}});
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.value.get<std::string>().rfind("OpenClipboard failed after 5 retries: ", 0), 0u) << r.value;
    }
    EXPECT_TRUE(t.fake.keyboard->sent().empty());
    EXPECT_EQ(clipboard_state(*t.app).self_write_count(), 0);
    EXPECT_EQ(uses(id), 1);
    EXPECT_TRUE(seen().empty());
}

TEST_F(PasteCommands, AnEditedClipPastesItsNewText) {
    auto id = add(ContentType::Text, "old", {{"UTF8_STRING", bytes("old")}});
    ASSERT_TRUE(t.call("update_clip_text", {{"id", id}, {"text", "new text"}}).ok);
    ASSERT_TRUE(t.call("paste_clip", {{"id", id}}).ok);
    EXPECT_EQ(clipboard_text(), "new text");
}

}  // namespace
}  // namespace nimbrel::clipboard
