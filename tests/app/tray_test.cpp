#include "app/tray/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/language_commands/language_commands.hpp"
#include "i18n/localize.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "app/setup.hpp"
#include "app/tray/tray_icons.hpp"
#include "base/png_codec.hpp"
#include "framework/run_event.hpp"
#include "shell_fixture.hpp"
#include "test_support.hpp"
#include "update/update_status.hpp"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;
using platform::TrayMenuEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Polls until the condition holds or two seconds have passed, for work the program hands to its
// worker threads.
template <class F>
bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

Pixel at(const platform::TrayImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.rgba[(y * image.width + x) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
}

TEST(TrayIcons, WhiteningTurnsEverythingButStrongRedWhiteAndKeepsOpacity) {
    struct Row {
        Pixel in;
        Pixel out;
    };
    const std::vector<Row> rows = {
        {{200, 100, 50, 255}, {200, 100, 50, 255}},  // green + blue 150 below red
        {{61, 0, 0, 255}, {61, 0, 0, 255}},
        {{60, 0, 0, 255}, {255, 255, 255, 255}},      // red at most 60
        {{100, 60, 40, 128}, {255, 255, 255, 128}},   // green + blue reach red
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{255, 200, 100, 9}, {255, 255, 255, 9}},     // the sum is not cut at 255
        {{255, 59, 48, 255}, {255, 59, 48, 255}},     // the update dot
        {{0, 0, 0, 1}, {255, 255, 255, 1}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},                 // fully transparent: never touched
        {{30, 30, 30, 0}, {30, 30, 30, 0}},
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> rgba = {row.in.r, row.in.g, row.in.b, row.in.a};
        tray::whiten_pixels(rgba);
        EXPECT_EQ((Pixel{rgba[0], rgba[1], rgba[2], rgba[3]}), row.out)
            << int(row.in.r) << "," << int(row.in.g) << "," << int(row.in.b) << "," << int(row.in.a);
    }
}

TEST(TrayIcons, TheGlyphIsBlackTheBadgeKeepsItsRedDotAndTheWhitenedCopyIsWhite) {
    auto normal = tray::decode_tray_image(tray::normal_icon_png());
    auto badge = tray::decode_tray_image(tray::badge_icon_png());
    ASSERT_TRUE(normal && badge);
    EXPECT_EQ(normal->width, 44u);
    EXPECT_EQ(normal->height, 44u);
    EXPECT_EQ(badge->width, 44u);

    int opaque_black = 0;
    int transparent = 0;
    for (std::uint32_t y = 0; y < 44; ++y) {
        for (std::uint32_t x = 0; x < 44; ++x) {
            auto p = at(*normal, x, y);
            EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0) << "a coloured pixel in the normal icon at " << x << "," << y;
            if (p.a == 255) ++opaque_black;
            if (p.a == 0) ++transparent;
        }
    }
    EXPECT_GT(opaque_black, 200) << "the glyph is too thin to see";
    EXPECT_GT(transparent, 44 * 44 / 2) << "the glyph fills the icon";
    // The dot's middle, top right; the normal icon has nothing there.
    EXPECT_EQ(at(*badge, 36, 7), (Pixel{255, 59, 48, 255}));
    EXPECT_EQ(at(*normal, 36, 7).a, 0);

    auto white_png = tray::whiten_icon_for_dark_taskbar(tray::badge_icon_png());
    ASSERT_TRUE(white_png);
    auto white = tray::decode_tray_image(*white_png);
    ASSERT_TRUE(white);
    ASSERT_EQ(white->rgba.size(), badge->rgba.size());
    for (std::size_t i = 0; i < white->rgba.size(); i += 4) {
        Pixel before{badge->rgba[i], badge->rgba[i + 1], badge->rgba[i + 2], badge->rgba[i + 3]};
        Pixel after{white->rgba[i], white->rgba[i + 1], white->rgba[i + 2], white->rgba[i + 3]};
        EXPECT_EQ(after.a, before.a);
        if (before.a == 0) continue;
        if (before.r == 255 && before.g == 59) {
            EXPECT_EQ(after, before) << "the dot changed colour";
        } else {
            EXPECT_EQ(after, (Pixel{255, 255, 255, before.a}));
        }
    }
    std::vector<std::uint8_t> junk = {1, 2, 3};
    EXPECT_FALSE(tray::whiten_icon_for_dark_taskbar(junk));
}

class Tray : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        i18n::process_i18n()->apply_locale("en-US");
        app->state().manage<i18n::I18nState>(i18n::process_i18n());
    }
    void TearDown() override { i18n::process_i18n()->apply_locale("en-US"); }

    std::shared_ptr<platform::fake::FakeTrayIcon> tray() { return fake.trays->fake(tray::kTrayId); }

    static std::vector<std::string> ids(const std::vector<TrayMenuEntry>& menu) {
        std::vector<std::string> out;
        for (const auto& e : menu) out.push_back(e.kind == TrayMenuEntry::Kind::Separator ? "-" : e.id);
        return out;
    }
};

TEST_F(Tray, MenuByUpdateState) {
    struct Row {
        bool ready;
        std::optional<std::string> version;
        TrayMenuEntry first;
    };
    const std::vector<Row> rows = {
        {false, std::nullopt, TrayMenuEntry::item("version_info", "Nimbrel v" NIMBREL_PROJECT_VERSION, false)},
        // Not ready: the version of an update found but not downloaded is not shown.
        {false, "1.2.3", TrayMenuEntry::item("version_info", "Nimbrel v" NIMBREL_PROJECT_VERSION, false)},
        {true, "1.2.3", TrayMenuEntry::item("update_restart", "\xE2\xAC\x86\xEF\xB8\x8F Restart to Update v1.2.3")},
        {true, std::nullopt, TrayMenuEntry::item("update_restart", "\xE2\xAC\x86\xEF\xB8\x8F Restart to Update")},
    };
    for (const auto& row : rows) {
        auto menu = tray::tray_menu_entries(row.ready, row.version);
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu[0], row.first);
        EXPECT_THAT(std::vector<TrayMenuEntry>(menu.begin() + 1, menu.end()),
                    ElementsAre(TrayMenuEntry::separator(), TrayMenuEntry::item("toggle", "Show/Hide Nimbrel"),
                                TrayMenuEntry::item("user_guide", "User Guide"),
                                TrayMenuEntry::item("settings", "Settings..."), TrayMenuEntry::separator(),
                                TrayMenuEntry::item("quit", "Quit Nimbrel")));
    }
}

TEST_F(Tray, SetUpBuildsTheIconWithTheFirstMenuThemedForThePanel) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        platform::fake::FakePlatform f;
        f.desktop_theme->set_dark(dark);
        auto a = std::make_shared<framework::App>(f.platform());
        tray::setup_tray(*a);
        auto icon = f.trays->fake(tray::kTrayId);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->spec().title, "Nimbrel");
        EXPECT_TRUE(icon->spec().menu_on_left_click);
        EXPECT_EQ(icon->menu(), tray::tray_menu_entries(false, std::nullopt));
        auto expected = dark ? tray::decode_tray_image(*tray::whiten_icon_for_dark_taskbar(tray::normal_icon_png()))
                             : tray::decode_tray_image(tray::normal_icon_png());
        EXPECT_EQ(icon->icon(), *expected);
    }
    platform::fake::FakePlatform f;
    f.trays->fail_build = "no tray host";
    auto a = std::make_shared<framework::App>(f.platform());
    try {
        tray::setup_tray(*a);
        ADD_FAILURE() << "set-up went on without its tray";
    } catch (const SetupError& e) {
        EXPECT_STREQ(e.what(), "no tray host");
    }
}

TEST_F(Tray, UpdateStateSetsTheBadgeAndMenuAndTheWatcherKeepsItThroughAThemeChange) {
    tray::set_tray_update_state(*app, true, true, "1.2.3");
    EXPECT_THAT(take_lines(), ElementsAre("[Tray] Could not find tray icon with id 'nimbrel-tray'"));

    tray::setup_tray(*app);
    tray::ThemeWatch watch;
    auto icon = tray();
    tray::set_tray_update_state(*app, true, true, "1.2.3");
    EXPECT_EQ(icon->icon(), *tray::decode_tray_image(tray::badge_icon_png()));
    EXPECT_EQ(icon->menu()[0].id, "update_restart");

    // No change of scheme, no re-theme.
    EXPECT_FALSE(tray::theme_watch_round(*app, watch));
    fake.desktop_theme->set_dark(true);
    testing::LogCapture::instance().clear();
    EXPECT_TRUE(tray::theme_watch_round(*app, watch));
    EXPECT_EQ(icon->icon(), *tray::decode_tray_image(*tray::whiten_icon_for_dark_taskbar(tray::badge_icon_png())))
        << "the re-theme lost the badge";
    EXPECT_THAT(take_lines("nimbrel_lib"), ElementsAre("[Tray] Re-themed for taskbar dark=true"));
    EXPECT_FALSE(tray::theme_watch_round(*app, watch));

    // The installation starts: back to the normal picture and the version line.
    tray::set_tray_update_state(*app, false, false, std::nullopt);
    EXPECT_EQ(icon->icon(), *tray::decode_tray_image(*tray::whiten_icon_for_dark_taskbar(tray::normal_icon_png())));
    EXPECT_EQ(icon->menu()[0].id, "version_info");
}

TEST_F(Tray, TheWatcherLooksAgainEveryThreeSecondsOffTheMainThread) {
    tray::setup_tray(*app);  // starts the watcher
    auto icon = tray();
    // A round re-arms its timer on a worker after it looked: the virtual clock may only move once
    // the next round is armed, or the round lands three seconds after the advance.
    auto armed = [&] { return eventually([&] { return fake.main_loop->timers() >= 1; }); };
    ASSERT_TRUE(eventually([&] { return fake.desktop_theme->reads() >= 2; })) << "the first look did not happen";
    ASSERT_TRUE(armed());
    auto pictures = icon->icons().size();
    fake.desktop_theme->set_dark(true);
    advance(2999ms);
    fake.main_loop->drain();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(icon->icons().size(), pictures) << "re-themed before three seconds";
    advance(1ms);
    fake.main_loop->drain();
    ASSERT_TRUE(eventually([&] { return icon->icons().size() == pictures + 1; }));
    ASSERT_TRUE(armed());
    // And again three seconds later.
    fake.desktop_theme->set_dark(false);
    advance(3s);
    ASSERT_TRUE(eventually([&] {
        fake.main_loop->drain();
        return icon->icons().size() == pictures + 2;
    }));
    EXPECT_EQ(icon->icon(), *tray::decode_tray_image(tray::normal_icon_png()));
}

TEST_F(Tray, ALanguageSwitchRebuildsTheMenuBeforeAnnouncingIt) {
    tray::setup_tray(*app);
    auto icon = tray();
    std::vector<TrayMenuEntry> menu_when_announced;
    app->events().listen("language-changed", [&](const nlohmann::json&) { menu_when_announced = icon->menu(); });

    switch_language(*app, "de-DE");

    auto expected = std::vector<std::string>{
        i18n::localize("tray.version", i18n::LocaleParam{"version", NIMBREL_PROJECT_VERSION}), "", i18n::localize("tray.showHide"),
        i18n::localize("tray.userGuide"), i18n::localize("tray.settings"), "", i18n::localize("tray.quit")};
    EXPECT_EQ(expected[2], "Nimbrel ein-/ausblenden") << "the locale did not switch";
    std::vector<std::string> texts;
    for (const auto& e : menu_when_announced) texts.push_back(e.text);
    EXPECT_EQ(texts, expected) << "the menu was not rebuilt before language-changed";
    EXPECT_EQ(events().back().payload, "de-DE");
}

TEST_F(Tray, ALanguageChangeThroughSetLanguageKeepsTheUpdateItem) {
    testing::TempDir data;
    fake.env->set("XDG_DATA_HOME", data.path().string());
    std::filesystem::create_directories(data / "com.tarnwick.nimbrel");
    app->state().manage<settings::SettingsState>(std::make_shared<settings::SettingsState>(settings::default_settings()));
    auto service = std::make_shared<update::UpdateService>();
    service->status.lock()->downloaded = true;
    service->status.lock()->version = "2.0.0";
    app->state().manage<update::UpdateService>(service);
    tray::setup_tray(*app);

    ASSERT_TRUE(call("set_language", {{"language", "fr-FR"}}).ok);
    auto menu = tray()->menu();
    EXPECT_EQ(menu[0].id, "update_restart");
    EXPECT_EQ(menu[0].text, i18n::localize("tray.restartToUpdate", i18n::LocaleParam{"version", "2.0.0"}));
    EXPECT_EQ(menu[6].text, i18n::localize("tray.quit"));
    EXPECT_NE(menu[6].text, "Quit Nimbrel");
}

TEST_F(Tray, MenuItemsToggleThePanelAndOpenWindowsWithTheirEventTime) {
    auto main = add_window("main");
    tray::setup_tray(*app);
    auto icon = tray();
    advance(10s);

    icon->choose("toggle", 501);
    EXPECT_EQ(main->is_visible(), true);
    EXPECT_THAT(main->focus_times(), ElementsAre(501u));
    icon->choose("toggle", 502);  // within the grace period
    EXPECT_THAT(take_events(), ElementsAre("window-will-show"));

    icon->choose("settings", 503);
    auto settings = window("settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->is_visible(), true);
    EXPECT_THAT(settings->focus_times(), ElementsAre(503u, 503u));

    icon->choose("user_guide", 504);
    auto guide = window("user-guide");
    ASSERT_TRUE(guide);
    EXPECT_THAT(guide->focus_times(), ElementsAre(504u, 504u));
    // Again: a fresh window, the old one closed.
    icon->choose("user_guide", 505);
    EXPECT_TRUE(guide->closed());
    EXPECT_NE(window("user-guide"), guide);

    auto lines = take_lines();
    EXPECT_THAT(lines, ::testing::Contains("[Tray] Menu event: toggle"));
    EXPECT_THAT(lines, ::testing::Contains("[Tray] Menu event: user_guide"));
    icon->choose("something-else", 506);
    EXPECT_THAT(take_lines(), ElementsAre("[Tray] Menu event: something-else"));
}

TEST_F(Tray, QuitEndsTheLoopWithCodeZeroThroughTheCleanExit) {
    tray::setup_tray(*app);
    std::vector<std::pair<framework::RunEventKind, std::optional<int>>> seen;
    int code = app->run([this](framework::App&) { tray()->choose("quit", 1); },
                        [&](framework::App&, framework::RunEvent& e) { seen.emplace_back(e.kind, e.exit_code); });
    EXPECT_EQ(code, 0);
    EXPECT_THAT(seen, ::testing::Contains(std::make_pair(framework::RunEventKind::ExitRequested, std::optional<int>(0))));
    EXPECT_THAT(seen, ::testing::Contains(::testing::Pair(framework::RunEventKind::Exit, ::testing::_)));
}

TEST_F(Tray, RestartToUpdateInstallsAndOpensTheSettingsWhenThatFails) {
    tray::setup_tray(*app);
    tray()->choose("update_restart", 9);
    ASSERT_TRUE(eventually([&] { return window("settings") != nullptr; }));
    auto lines = take_lines();
    EXPECT_THAT(lines, ::testing::IsSupersetOf({"[Tray] User clicked 'Restart to Update' \xE2\x80\x94 installing...",
                                               "[Tray] Install failed: No update downloaded"}));

    int installs = 0;
    app->state().manage<update::UpdateInstaller>(std::make_shared<update::UpdateInstaller>(
        update::UpdateInstaller{[&](framework::App&) -> base::Result<void> {
            ++installs;
            return {};
        }}));
    app->windows().remove("settings");
    tray()->choose("update_restart", 10);
    ASSERT_TRUE(eventually([&] { return installs == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(window("settings"), nullptr) << "a successful installation opened the settings";
}

}  // namespace
}  // namespace nimbrel::app
