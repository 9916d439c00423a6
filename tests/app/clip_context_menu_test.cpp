#include <gtest/gtest.h>

#include "i18n/localize.hpp"
#include "app/panel/main_panel.hpp"
#include "platform/fake/fake_window.hpp"
#include "clipboard/store_test_support.hpp"

namespace nimbrel::clipboard {
namespace {

struct ContextMenu : ::testing::Test {
    test::TestApp t;
    std::shared_ptr<platform::fake::FakeWindow> main = std::make_shared<platform::fake::FakeWindow>("main");
    std::vector<nlohmann::json> actions;
    std::vector<std::string> order;
    std::optional<test::CallResult> answer;

    void SetUp() override {
        i18n::process_i18n()->apply_locale("en-US");
        t.app->windows().add(main);
        t.app->events().listen("context-menu-action", [this](const nlohmann::json& p) {
            actions.push_back(p);
            order.push_back("event");
        });
    }
    // The command as the page calls it, from the main thread; the answer may come later.
    bool call(nlohmann::json args) {
        framework::Invocation inv;
        inv.command = "show_clip_context_menu";
        inv.args = std::move(args);
        inv.window_label = "main";
        inv.app = t.app;
        inv.reply = framework::Reply([this](bool ok, nlohmann::json v) {
            answer = test::CallResult{ok, std::move(v)};
            order.push_back("answer");
        });
        return app::invoke_handler(std::move(inv));
    }
    static nlohmann::json args(bool pinned) { return {{"clipId", 5}, {"isPinned", pinned}, {"x", 120.5}, {"y", 33.0}}; }
    std::vector<std::pair<std::string, std::string>> items() {
        std::vector<std::pair<std::string, std::string>> out;
        auto menu = main->open_menu();
        for (auto& i : menu->items) out.emplace_back(i.id, i.label);
        return out;
    }
};

TEST_F(ContextMenu, SixItemsWithThePinLabelOfTheClipsState) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    for (bool pinned : {false, true}) {
        ASSERT_TRUE(call(args(pinned)));
        ASSERT_TRUE(main->open_menu());
        EXPECT_EQ(items(), (Items{{"paste", "Paste"},
                                  {"paste_plain", "Paste as Plain Text"},
                                  {"copy", "Copy"},
                                  {"preview", "Preview / Edit"},
                                  {"pin", pinned ? "Unpin" : "Pin"},
                                  {"delete", "Delete"}}));
        EXPECT_EQ(main->open_menu()->x, 120.5);
        EXPECT_EQ(main->open_menu()->y, 33.0);
        main->close_menu();
    }
}

TEST_F(ContextMenu, TheAnswerComesWhenTheMenuHasClosedAfterTheChosenItem) {
    ASSERT_TRUE(call(args(false)));
    EXPECT_FALSE(answer) << "the command returned with the menu still open";
    main->close_menu("pin");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, nullptr);
    EXPECT_EQ(actions, (std::vector<nlohmann::json>{"pin"}));
    EXPECT_EQ(order, (std::vector<std::string>{"event", "answer"}));
}

TEST_F(ContextMenu, DismissingAnnouncesNothing) {
    ASSERT_TRUE(call(args(true)));
    main->close_menu();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_TRUE(actions.empty());
}

TEST_F(ContextMenu, ThePanelStaysUpWhileTheMenuIsOpenAndItsGracePeriodStartsWhenItCloses) {
    auto& flags = app::panel::panel_flags(*t.app);
    t.fake.clock->advance(std::chrono::seconds(100));
    const auto opened = t.fake.clock->now_millis();
    ASSERT_TRUE(call(args(false)));
    EXPECT_TRUE(flags.blur_paused.load());
    EXPECT_EQ(flags.blur_paused_since_ms.load(), opened);
    EXPECT_TRUE(app::panel::is_blur_paused(*t.app));

    t.fake.clock->advance(std::chrono::milliseconds(2500));
    main->close_menu("copy");
    EXPECT_FALSE(flags.blur_paused.load());
    EXPECT_EQ(flags.last_dialog_close_ms.load(), opened + 2500);
    EXPECT_TRUE(app::panel::in_grace_period(*t.app));
    t.fake.clock->advance(std::chrono::milliseconds(350));
    EXPECT_FALSE(app::panel::in_grace_period(*t.app));

    // A menu that cannot be shown still leaves the pause cleared and the time stamped.
    main->menu_error = "no grab";
    t.fake.clock->advance(std::chrono::seconds(1));
    answer.reset();
    ASSERT_TRUE(call(args(false)));
    EXPECT_FALSE(answer->ok);
    EXPECT_FALSE(flags.blur_paused.load());
    EXPECT_EQ(flags.last_dialog_close_ms.load(), t.fake.clock->now_millis());
}

TEST_F(ContextMenu, FailuresRejectWithoutAMenu) {
    main->menu_error = "the menu could not be shown: the pointer or keyboard is held by another application";
    ASSERT_TRUE(call(args(false)));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, *main->menu_error);

    struct Case {
        nlohmann::json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"isPinned", false}, {"x", 1}, {"y", 2}},
         "invalid args `clipId` for command `show_clip_context_menu`: command show_clip_context_menu missing required "
         "key clipId"},
        {{{"clipId", 1}, {"isPinned", "no"}, {"x", 1}, {"y", 2}},
         "invalid args `isPinned` for command `show_clip_context_menu`: invalid type: string \"no\", expected a boolean"},
        {{{"clipId", 1}, {"isPinned", false}, {"x", "1"}, {"y", 2}},
         "invalid args `x` for command `show_clip_context_menu`: invalid type: string \"1\", expected f64"},
    };
    main->menu_error.reset();
    auto& flags = app::panel::panel_flags(*t.app);
    flags.last_dialog_close_ms.store(0);
    for (const auto& c : cases) {
        answer.reset();
        ASSERT_TRUE(call(c.args));
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, c.error);
    }
    EXPECT_EQ(main->menus_shown(), 0);
    EXPECT_FALSE(flags.blur_paused.load()) << "a call rejected by the argument check touches no flag";
    EXPECT_EQ(flags.last_dialog_close_ms.load(), 0u);
}

TEST_F(ContextMenu, ACallFromAWindowThatIsGoneIsRejected) {
    t.app->windows().remove("main");
    ASSERT_TRUE(call(args(false)));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "no window `main`");
}

}  // namespace
}  // namespace nimbrel::clipboard
