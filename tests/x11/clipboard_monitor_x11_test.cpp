// The clipboard monitor against a real X server: copies made by real X clients are stored, and
// stored clips go back to the clipboard and into another application.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <clocale>
#include <random>
#include <thread>

#include "settings/settings.hpp"
#include "base/png_codec.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_monitor.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/restore_clip.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/linux_clock.hpp"
#include "platform/linux/linux_environment.hpp"
#include "platform/linux/x11_clipboard_owner.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "platform/linux/x11_keyboard_input.hpp"
#include "platform/linux/x11_screens.hpp"
#include "clipboard/store_test_support.hpp"
// Xlib last: it defines None and Status as macros.
#include <X11/Xutil.h>

#include "x11/clipboard_x11_support.hpp"

namespace nimbrel::clipboard {
namespace {

using namespace platform::linux_backend;
using nimbrel::testing::bytes_of;
using nimbrel::testing::wait_until;
using nimbrel::testing::XclipOwner;
using nimbrel::testing::xclip_output;

platform::Platform x11_platform() {
    platform::fake::FakePlatform fake;
    platform::Platform p = fake.platform();
    p.env = std::make_shared<LinuxEnvironment>();
    p.clock = std::make_shared<LinuxClock>();
    auto writer = std::make_shared<X11ClipboardWriter>();
    p.clipboard_reader = std::make_shared<X11ClipboardReader>(platform::kClipboardReadBudget, own_clipboard_window(writer));
    p.clipboard_writer = writer;
    p.keyboard = std::make_shared<X11KeyboardInput>();
    p.desktop_windows = std::make_shared<X11DesktopWindows>();
    p.screens = std::make_shared<X11Screens>();
    return p;
}

std::vector<std::uint8_t> noise_png(std::uint32_t w, std::uint32_t h) {
    std::mt19937_64 rng(5);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (auto& b : rgba) b = static_cast<std::uint8_t>(rng());
    return *base::encode_rgba_png(w, h, rgba);
}

OfferedTarget offer(const std::string& name, const std::vector<std::uint8_t>& data) {
    return OfferedTarget{name, name, std::make_shared<const std::vector<std::uint8_t>>(data)};
}

class X11Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        app->events().listen("clipboard-changed", [this](const nlohmann::json&) { ++events; });
        thread = std::thread([this] {
            ClipboardMonitor monitor(CaptureContext{app, settings, db, tracker, {}});
            while (!stop) {
                if (hold) {
                    held = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                held = false;
                if (monitor.poll_once() == ClipboardMonitor::Next::Wait) {
                    app->platform().clipboard_reader->wait_for_change(std::chrono::milliseconds(100));
                }
            }
        });
        // The content present at start is read first; let that settle.
        wait_until([&] { return logs.matching("[clipboard] ").size() > 0; }, std::chrono::milliseconds(1000));
        app->workers().wait_idle();
        exec("DELETE FROM clips");
        events = 0;
    }
    void TearDown() override {
        stop = true;
        thread.join();
        app->workers().wait_idle();
    }
    std::vector<ClipSummary> clips() { return list_clips(*db, -1, 0); }
    std::vector<ClipRepresentation> formats_of(std::int64_t id) {
        auto conn = db->acquire();
        SQLite::Statement st(conn.db(), "SELECT uti, data FROM clip_representations WHERE clip_id = ? ORDER BY id");
        st.bind(1, id);
        std::vector<ClipRepresentation> out;
        while (st.executeStep()) {
            auto blob = st.getColumn(1);
            const auto* b = static_cast<const std::uint8_t*>(blob.getBlob());
            out.push_back({st.getColumn(0).getString(), std::vector<std::uint8_t>(b, b + blob.getBytes())});
        }
        return out;
    }
    void exec(const std::string& sql) {
        auto conn = db->acquire();
        conn->exec(sql);
    }
    bool settled_after(int expected_events) {
        bool ok = wait_until([&] { return events.load() >= expected_events; }, std::chrono::seconds(10));
        app->workers().wait_idle();
        return ok;
    }

    test::LogCapture logs;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(x11_platform());
    test::TempDir dir;
    // Real time: the history's order compares the stored times.
    std::shared_ptr<const platform::Clock> clock = std::make_shared<LinuxClock>();
    std::shared_ptr<DbState> db = std::make_shared<DbState>(open_database(dir / "nimbrel.db", clock), clock);
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<diagnostics::Tracker> tracker = std::make_shared<diagnostics::Tracker>();
    std::atomic<int> events{0};
    std::atomic<bool> stop{false};
    // While set, the monitor reads nothing (held tells when it stopped), as while it is busy.
    std::atomic<bool> hold{false}, held{false};
    std::thread thread;
};

TEST_F(X11Monitor, EachKindSetWithXclipIsStoredOnceWithItsTarget) {
    const auto png = noise_png(1450, 1450);  // about 8.4 MB
    const std::string uris = "file:///etc/hosts\r\nfile:///tmp\r\n";
    struct Case {
        std::string target;
        std::vector<std::uint8_t> bytes;
        std::string type;
        std::optional<std::string> text;
    };
    std::vector<Case> cases = {
        {"UTF8_STRING", bytes_of("plain \xE2\x9C\x93"), "text", "plain \xE2\x9C\x93"},
        {"text/html", bytes_of("<p>rich <b>text</b></p>"), "html", "rich text"},
        {"image/png", png, "image", std::nullopt},
        {"text/uri-list", bytes_of(uris), "file_path", "/etc/hosts\n/tmp"},
    };
    int expected = 0;
    for (const auto& c : cases) {
        XclipOwner owner(c.target, c.bytes);
        ASSERT_TRUE(settled_after(++expected)) << c.target;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(events.load(), expected) << c.target << " announced more than once";
        auto stored = clips();
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(std::string(content_type_name(stored[0].content_type)), c.type);
        EXPECT_EQ(stored[0].text_content, c.text) << c.target;
        auto formats = formats_of(stored[0].id);
        ASSERT_EQ(formats.size(), 1u) << c.target;
        EXPECT_EQ(formats[0].name, c.target);
        EXPECT_TRUE(formats[0].data == c.bytes) << c.target;
    }
    auto image = get_clip_by_id(*db, clips()[1].id);
    ASSERT_TRUE(image && image->image_data);
    auto decoded = base::decode_png_rgba(*image->image_data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1450u);
}

// Older applications offer text only as STRING (Latin-1), TEXT or COMPOUND_TEXT, or as
// text/plain: the text is recorded, and the stored format is the one the owner offered.
TEST_F(X11Monitor, TextOfferedOnlyInAnOlderTargetIsRecorded) {
    // Compound text converts through the locale's character sets, as in a desktop session.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        std::string target, type, bytes, text;
    };
    const std::vector<Case> cases = {
        {"STRING", "STRING", "caf\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me"},
        {"TEXT", "STRING", "na\xEFve", "na\xC3\xAFve"},
        {"TEXT", "UTF8_STRING", "text \xE2\x9C\x93", "text \xE2\x9C\x93"},
        {"TEXT", "COMPOUND_TEXT", "\x1B-L\xBF\xE0\xD8\xD2\xD5\xE2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"COMPOUND_TEXT", "COMPOUND_TEXT", "\x1B-L\xBF\xE0\xD8\xD2\xD5\xE2 caf\x1B-A\xE9",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 caf\xC3\xA9"},
        {"text/plain", "text/plain", "plain \xE2\x9C\x93", "plain \xE2\x9C\x93"},
        {"text/plain", "text/plain", "latin caf\xE9", "latin caf\xC3\xA9"},
    };
    X11ClipboardOwner owner;
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " as " + c.type);
        ASSERT_TRUE(owner.publish({OfferedTarget{c.target, c.type,
                                                 std::make_shared<const std::vector<std::uint8_t>>(bytes_of(c.bytes))}}));
        ASSERT_TRUE(settled_after(++expected));
        auto stored = clips();
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(std::string(content_type_name(stored[0].content_type)), "text");
        EXPECT_EQ(stored[0].text_content, std::optional<std::string>(c.text));
        auto formats = formats_of(stored[0].id);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].name, c.target);
        EXPECT_EQ(formats[0].data, bytes_of(c.bytes));
    }
    std::setlocale(LC_CTYPE, locale.c_str());
}

TEST_F(X11Monitor, RepeatsAndReturns) {
    auto copy = [&](const std::string& text) { return std::make_unique<XclipOwner>("UTF8_STRING", bytes_of(text)); };
    auto a = copy("A");
    ASSERT_TRUE(settled_after(1));
    a = copy("A");
    ASSERT_TRUE(wait_until([&] { return !logs.matching("dedup hit").empty(); }));
    app->workers().wait_idle();
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].use_count, 1);  // a dedup hit is not even a use
    a = copy("B");
    ASSERT_TRUE(settled_after(2));
    a = copy("A");
    ASSERT_TRUE(wait_until([&] {
        auto c = clips();
        return c.size() == 2 && c[0].text_content == std::optional<std::string>("A") && c[0].use_count == 2;
    }));
    EXPECT_EQ(events.load(), 2);
}

// Two applications setting the clipboard 1 ms apart: the second copy is the clipboard's content
// and is recorded every time, however the reads of the first one end.
TEST_F(X11Monitor, TheNewestOfTwoCopiesOneMillisecondApartIsRecorded) {
    X11ClipboardOwner first, second;
    const auto empty_before = logs.matching("clipboard is empty").size();
    int recorded = 0;
    for (int trial = 0; trial < 30; ++trial) {
        const std::string older = "older " + std::to_string(trial), newest = "newest " + std::to_string(trial);
        ASSERT_TRUE(first.publish({offer("UTF8_STRING", bytes_of(older))}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(second.publish({offer("UTF8_STRING", bytes_of(newest))}));
        bool stored = wait_until([&] {
            app->workers().wait_idle();
            auto c = clips();
            return !c.empty() && c[0].text_content == std::optional<std::string>(newest);
        }, std::chrono::seconds(5));
        if (stored) ++recorded;
    }
    EXPECT_EQ(recorded, 30);
    EXPECT_EQ(logs.matching("clipboard is empty").size(), empty_before);
}

TEST_F(X11Monitor, ContentMarkedSecretIsNeverStored) {
    X11ClipboardOwner owner;
    ASSERT_TRUE(owner.publish({offer("UTF8_STRING", bytes_of("hunter2")),
                               offer("x-kde-passwordManagerHint", bytes_of("secret"))}));
    ASSERT_TRUE(wait_until([&] { return !logs.matching("conceal/transient marker").empty(); }));
    ASSERT_TRUE(owner.publish({offer("UTF8_STRING", bytes_of("public"))}));
    ASSERT_TRUE(settled_after(1));
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].text_content, std::optional<std::string>("public"));
}

TEST_F(X11Monitor, IgnoredApplicationInFrontAndNoWindowInFront) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    X11DesktopWindows windows;
    ::Window vault = XCreateSimpleWindow(conn->display(), conn->root(), 50, 50, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("keepassxc"), const_cast<char*>("KeePassXC")};
    XSetClassHint(conn->display(), vault, &hint);
    XMapWindow(conn->display(), vault);
    XSync(conn->display(), False);
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == vault; }));
    {
        XclipOwner owner("UTF8_STRING", bytes_of("vault secret"));
        ASSERT_TRUE(wait_until([&] { return !logs.matching("dropping change from ignored app: keepassxc").empty(); }));
    }
    XDestroyWindow(conn->display(), vault);
    XSync(conn->display(), False);
    ASSERT_TRUE(wait_until([&] { return windows.foreground_window() == 0; })) << "a window is still active";
    XclipOwner owner("UTF8_STRING", bytes_of("from nowhere"));
    ASSERT_TRUE(settled_after(1));
    auto stored = clips();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text_content, std::optional<std::string>("from nowhere"));
    EXPECT_EQ(stored[0].source_app, std::nullopt);
}

TEST_F(X11Monitor, RestoredClipServesEveryStoredTarget) {
    const auto png = noise_png(64, 64);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> targets = {
        {"UTF8_STRING", bytes_of("caption")},
        {"text/html", bytes_of("<img src='x'> caption")},
        {"application/x-vendor-data", std::vector<std::uint8_t>(3'000'000, 0x5A)},  // INCR-sized
        {"image/png", png}};
    {
        X11ClipboardOwner owner;
        std::vector<OfferedTarget> offered;
        for (auto& [name, data] : targets) offered.push_back(offer(name, data));
        ASSERT_TRUE(owner.publish(offered));
        ASSERT_TRUE(settled_after(1));
    }
    auto id = clips().at(0).id;
    ASSERT_EQ(formats_of(id).size(), 4u);
    auto result = restore_clip_to_clipboard(*db, app->platform(), clipboard_state(*app), id);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "html");
    for (auto& [name, data] : targets) {
        auto out = xclip_output(name);
        ASSERT_TRUE(out) << name;
        EXPECT_TRUE(*out == data) << name;
    }
    // The monitor read our own write: a repeat of the last capture, which consumed our count.
    ASSERT_TRUE(wait_until([&] { return clipboard_state(*app).self_write_count() == 0; }));
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].use_count, 2);

    // After another copy, our write is new content: left out as the program's own.
    {
        XclipOwner other("UTF8_STRING", bytes_of("something else"));
        ASSERT_TRUE(settled_after(2));
    }
    ASSERT_TRUE(restore_clip_to_clipboard(*db, app->platform(), clipboard_state(*app), id));
    ASSERT_TRUE(wait_until([&] { return !logs.matching("dropping self-triggered change").empty(); }));
    app->workers().wait_idle();
    EXPECT_EQ(clips().size(), 2u);
    EXPECT_EQ(events.load(), 2);
}

// A copy another application makes right after one of our own writes, before the monitor read
// ours, is the user's: it is recorded although a write of ours is still counted.
TEST_F(X11Monitor, UserCopyRightAfterOurOwnWriteIsRecorded) {
    {
        XclipOwner owner("UTF8_STRING", bytes_of("from the history"));
        ASSERT_TRUE(settled_after(1));
    }
    auto id = clips().at(0).id;
    hold = true;
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    ASSERT_TRUE(restore_clip_to_clipboard(*db, app->platform(), clipboard_state(*app), id));
    EXPECT_EQ(clipboard_state(*app).self_write_count(), 1);
    X11ClipboardOwner user;
    ASSERT_TRUE(user.publish({offer("UTF8_STRING", bytes_of("the user's copy"))}));
    hold = false;
    ASSERT_TRUE(settled_after(2));
    EXPECT_EQ(clips().at(0).text_content, std::optional<std::string>("the user's copy"));
    EXPECT_TRUE(logs.matching("dropping self-triggered change").empty());
    EXPECT_EQ(clipboard_state(*app).self_write_count(), 0);
}

TEST_F(X11Monitor, StoredClipIsPastedIntoTheFieldThatHadTheFocus) {
    {
        XclipOwner owner("UTF8_STRING", bytes_of("from the history \xE2\x9C\x93"));
        ASSERT_TRUE(settled_after(1));
    }
    auto id = clips().at(0).id;
    auto& p = app->platform();
    nimbrel::testing::PasteTarget target;
    ASSERT_NE(target.window(), 0u);
    ASSERT_TRUE(wait_until([&] { return p.desktop_windows->foreground_window() == target.window(); }));
    remember_previous_app(p, clipboard_state(*app));
    auto conn = X11Connection::open();
    ::Window panel = XCreateSimpleWindow(conn->display(), conn->root(), 500, 500, 300, 100, 0, 0, 0);
    XMapWindow(conn->display(), panel);
    XSync(conn->display(), False);
    ASSERT_TRUE(wait_until([&] { return p.desktop_windows->foreground_window() == panel; }));

    activate_previous_app(p, clipboard_state(*app));
    ASSERT_TRUE(wait_until([&] { return previous_app_is_foreground(p, clipboard_state(*app)); }));
    auto result = restore_clip_to_clipboard(*db, p, clipboard_state(*app), id);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(simulate_paste(p));
    EXPECT_TRUE(wait_until([&] { return target.text() == "from the history \xE2\x9C\x93"; })) << target.status();
    XDestroyWindow(conn->display(), panel);
    XSync(conn->display(), False);
}

}  // namespace
}  // namespace nimbrel::clipboard
