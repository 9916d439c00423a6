#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/command_table.hpp"
#include "app/language_commands/language_commands.hpp"
#include "framework/invocation.hpp"
#include "i18n/locale_tags.hpp"
#include "i18n/localize.hpp"
#include "i18n/system_locale.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace nimbrel::app {
namespace {

const std::map<std::string, std::string, std::less<>> kLanguageDocs = {
    {"en-US", R"({"tray": {"version": "Nimbrel v{{version}}", "showHide": "Show/Hide Nimbrel",
                          "userGuide": "User Guide", "settings": "Settings...", "quit": "Quit Nimbrel"}})"},
    {"fr-FR", R"({"tray": {"version": "Nimbrel v{{version}}", "showHide": "Afficher/Masquer Nimbrel",
                          "userGuide": "Guide", "settings": "Réglages...", "quit": "Quitter Nimbrel"}})"},
    {"de-DE", R"({"tray": {"showHide": "Nimbrel ein-/ausblenden", "quit": "Nimbrel beenden"}})"},
};

struct PageEvent {
    std::string target;
    std::string event;
    nlohmann::json payload;
};

class RecordingSink final : public framework::PageEventSink {
public:
    void deliver(const std::string& target, const std::string& event, const framework::EventPayload& payload) override {
        std::lock_guard g(mutex);
        events.push_back({target, event, payload});
    }
    std::mutex mutex;
    std::vector<PageEvent> events;
};

// Stands in for the tray: on "language-changed" it rebuilds its menu texts from the locale.
struct FakeTrayMenu {
    std::vector<std::string> items;
    int rebuilds = 0;
    void rebuild(i18n::I18nState& i18n) {
        items = {i18n.localize("tray.version", i18n::LocaleParam{"version", "0.19.74"}), i18n.localize("tray.showHide"),
                 i18n.localize("tray.userGuide"), i18n.localize("tray.settings"), i18n.localize("tray.quit")};
        ++rebuilds;
    }
};

struct Answer {
    bool ok;
    nlohmann::json value;
};

struct Harness {
    testing::TempDir dir;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<settings::SettingsState> settings;
    std::shared_ptr<i18n::I18nState> i18n;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    FakeTrayMenu tray;

    explicit Harness(std::string stored_language = "system") {
        fake.env->set("XDG_DATA_HOME", dir.path().string());
        std::filesystem::create_directories(dir.path() / "com.tarnwick.nimbrel");  // set-up makes it
        fake.env->set("LANG", "de_DE.UTF-8");
        settings::Settings s = settings::default_settings();
        s.language = std::move(stored_language);
        settings = std::make_shared<settings::SettingsState>(s);
        app->state().manage<settings::SettingsState>(settings);
        auto env = fake.env;
        i18n = std::make_shared<i18n::I18nState>([env] { return i18n::system_ui_locale(*env); },
                                           [](std::string_view tag) -> std::optional<std::string_view> {
                                               auto it = kLanguageDocs.find(tag);
                                               if (it == kLanguageDocs.end()) return std::nullopt;
                                               return std::string_view(it->second);
                                           });
        i18n->apply_locale(s.language);
        app->state().manage<i18n::I18nState>(i18n);
        app->events().set_page_sink(sink);
        app->events().listen("language-changed", [this](const nlohmann::json&) { tray.rebuild(*i18n); });
        tray.rebuild(*i18n);
    }

    std::filesystem::path settings_file() const { return dir.path() / "com.tarnwick.nimbrel" / "settings.json"; }

    // Sends set_language through the program's dispatcher and waits for the answer.
    Answer set_language(nlohmann::json args) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Answer> answer;
        framework::Invocation inv{"set_language", std::move(args), "settings", app,
                                  framework::Reply([&](bool ok, nlohmann::json v) {
                                      std::lock_guard g(m);
                                      answer = Answer{ok, std::move(v)};
                                      cv.notify_all();
                                  })};
        EXPECT_TRUE(page_commands().dispatch(std::move(inv)));
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); }));
        return answer.value_or(Answer{false, "no answer"});
    }

    std::vector<PageEvent> page_events() {
        std::lock_guard g(sink->mutex);
        return sink->events;
    }
};

TEST(SetLanguage, StoresSavesSwitchesAndAnnounces) {
    Harness h;
    ASSERT_EQ(h.i18n->current_tag(), "de-DE");

    auto answer = h.set_language({{"language", "fr-FR"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());

    EXPECT_EQ(h.settings->snapshot().language, "fr-FR");
    auto saved = settings::parse_settings_text(testing::read_file(h.settings_file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->language, "fr-FR");
    EXPECT_EQ(saved->client_id, h.settings->snapshot().client_id);  // the whole record is written

    EXPECT_EQ(h.i18n->current_tag(), "fr-FR");
    auto events = h.page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");  // every window
    EXPECT_EQ(events[0].event, "language-changed");
    EXPECT_EQ(events[0].payload, nlohmann::json("fr-FR"));
    EXPECT_TRUE(events[0].payload.is_string());

    // The menu rebuilt on the event already speaks the new language.
    EXPECT_EQ(h.tray.rebuilds, 2);
    EXPECT_THAT(h.tray.items, ::testing::ElementsAre("Nimbrel v0.19.74", "Afficher/Masquer Nimbrel", "Guide",
                                                     "Réglages...", "Quitter Nimbrel"));
}

TEST(SetLanguage, NativeWidgetsFollowTheReadingDirectionOfEachLanguage) {
    Harness h("fr-FR");
    const std::pair<const char*, bool> steps[] = {
        {"ar-EG", true}, {"de-DE", false}, {"he-IL", true}, {"system", false}, {"he-IL", true}, {"en-US", false},
    };
    for (const auto& [language, rtl] : steps) {
        ASSERT_TRUE(h.set_language({{"language", language}}).ok) << language;
        EXPECT_EQ(h.fake.text_direction->right_to_left, rtl) << language;
    }
}

TEST(SetLanguage, TheStoredValueAgainDoesNothing) {
    Harness h("fr-FR");
    auto loads = h.i18n->loads();
    auto answer = h.set_language({{"language", "fr-FR"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_FALSE(std::filesystem::exists(h.settings_file()));
    EXPECT_TRUE(h.page_events().empty());
    EXPECT_EQ(h.tray.rebuilds, 1);
    EXPECT_EQ(h.i18n->loads(), loads);
}

TEST(SetLanguage, SystemFollowsTheSessionLanguageAndAnnouncesSystem) {
    Harness h("fr-FR");
    auto answer = h.set_language({{"language", "system"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(h.i18n->current_tag(), "de-DE");
    ASSERT_EQ(h.page_events().size(), 1u);
    EXPECT_EQ(h.page_events()[0].payload, nlohmann::json("system"));
    // German lacks two tray texts; they come from English.
    EXPECT_THAT(h.tray.items, ::testing::ElementsAre("Nimbrel v0.19.74", "Nimbrel ein-/ausblenden", "User Guide",
                                                     "Settings...", "Nimbrel beenden"));
}

TEST(SetLanguage, WithoutADataFolderRejectsAndKeepsTheLocale) {
    Harness h;
    h.fake.env->unset("XDG_DATA_HOME");
    h.fake.env->unset("HOME");
    auto answer = h.set_language({{"language", "fr-FR"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "unknown path: neither XDG_DATA_HOME nor HOME is set");
    // Nothing changes, in memory or elsewhere.
    EXPECT_EQ(h.settings->snapshot().language, "system");
    EXPECT_EQ(h.i18n->current_tag(), "de-DE");
    EXPECT_TRUE(h.page_events().empty());
    EXPECT_EQ(h.tray.rebuilds, 1);
}

TEST(SetLanguage, AFailedWriteRejectsWithItsText) {
    Harness h;
    // A file where the data folder should be: settings.json cannot be written under it.
    std::filesystem::remove(h.dir.path() / "com.tarnwick.nimbrel");
    testing::write_file(h.dir.path() / "com.tarnwick.nimbrel", "not a folder");
    auto answer = h.set_language({{"language", "fr-FR"}});
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_FALSE(answer.value.get<std::string>().empty());
    EXPECT_EQ(h.settings->snapshot().language, "system") << "the record took a value the file does not hold";
    EXPECT_EQ(h.i18n->current_tag(), "de-DE");
    EXPECT_TRUE(h.page_events().empty());
}

TEST(SetLanguage, TheLanguageArgumentIsRequired) {
    Harness h;
    auto answer = h.set_language(nlohmann::json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.value.get<std::string>(), ::testing::HasSubstr("missing required key language"));
    EXPECT_EQ(h.settings->snapshot().language, "system");
}

TEST(SwitchLanguage, WithoutManagedStateUsesTheProcessWideLocale) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    std::vector<nlohmann::json> heard;
    app->events().listen("language-changed", [&](const nlohmann::json& p) { heard.push_back(p); });
    switch_language(*app, "fr-FR");
    EXPECT_EQ(i18n::process_i18n()->current_tag(), "fr-FR");
    EXPECT_THAT(heard, ::testing::ElementsAre(nlohmann::json("fr-FR")));
    i18n::apply_locale("en-US");
}

}  // namespace
}  // namespace nimbrel::app
