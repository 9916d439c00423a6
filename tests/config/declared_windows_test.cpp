#include "config/declared_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::config {
namespace {

TEST(DeclaredWindows, TheEightRecordsInCreationOrder) {
    struct Row {
        std::string label;
        std::string url;
        double width;
        double height;
        bool positioned;
        std::string title;
        bool resizable;
        bool always_on_top;
    };
    const std::vector<Row> expected = {
        {"main", "index.html", 800, 260, false, "Nimbrel", true, true},
        {"screenshot-overlay", "/screenshot-overlay.html", 1, 1, true, "", false, false},
        {"scroll-capture-overlay", "/scroll-capture-overlay.html", 1, 1, true, "", false, false},
        {"scroll-capture-controls", "/scroll-capture-controls.html", 300, 140, true, "", false, true},
        {"recording-overlay", "/recording-overlay.html", 1, 1, true, "", false, false},
        {"recording-controls", "/recording-controls.html", 320, 56, true, "", false, true},
        {"translate-hud", "/translate-hud.html", 420, 64, true, "", false, true},
        {"capture-frame-overlay", "/capture-frame-overlay.html", 1, 1, true, "", false, true},
    };
    auto windows = declared_windows();
    ASSERT_EQ(windows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& w = windows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.url, e.url);
        EXPECT_EQ(w.width, e.width);
        EXPECT_EQ(w.height, e.height);
        EXPECT_EQ(w.title, e.title);
        EXPECT_EQ(w.resizable, e.resizable);
        EXPECT_EQ(w.always_on_top, e.always_on_top);
        if (e.positioned) {
            EXPECT_EQ(w.x, 0.0);
            EXPECT_EQ(w.y, 0.0);
        } else {
            EXPECT_FALSE(w.x.has_value());
            EXPECT_FALSE(w.y.has_value());
        }
        // Shared by all eight: created hidden, borderless, transparent, no shadow, not in the
        // taskbar, focusable.
        EXPECT_TRUE(w.create);
        EXPECT_FALSE(w.visible);
        EXPECT_FALSE(w.decorations);
        EXPECT_TRUE(w.transparent);
        EXPECT_FALSE(w.shadow);
        EXPECT_TRUE(w.skip_taskbar);
        EXPECT_TRUE(w.focus);
        EXPECT_TRUE(w.focusable);
        EXPECT_FALSE(w.center);
        EXPECT_FALSE(w.fullscreen);
        EXPECT_FALSE(w.maximized);
    }
}

TEST(DeclaredWindows, ExactlyFifteenLabelsExist) {
    const std::vector<std::string> labels = {
        "main",     "screenshot-overlay", "scroll-capture-overlay", "scroll-capture-controls", "recording-overlay",
        "recording-controls", "translate-hud", "capture-frame-overlay", "settings", "user-guide", "preview",
        "screenshot-editor", "video-preview", "keystroke-overlay", "translate-popup"};
    for (const auto& l : labels) EXPECT_TRUE(is_window_label(l)) << l;
    for (const char* l : {"", "Main", "main ", "settings-window", "index", "user_guide"}) {
        EXPECT_FALSE(is_window_label(l)) << l;
    }
    EXPECT_EQ(declared_windows().size() + runtime_windows().size(), labels.size());
    EXPECT_EQ(declared_window("settings"), nullptr);
    ASSERT_NE(declared_window("translate-hud"), nullptr);
    EXPECT_EQ(declared_window("translate-hud")->width, 420);
}

TEST(DeclaredWindows, RuntimePagesAndTheSettingsTimeQuery) {
    for (const auto& r : runtime_windows()) {
        // Appended rather than "/" + std::string(...): GCC 12 at -O3 warns falsely (-Wrestrict) there.
        EXPECT_EQ(r.page, std::string("/").append(r.label).append(".html")) << r.label;
    }
    EXPECT_EQ(settings_page_url(1700000000123), "/settings.html?t=1700000000123");
    EXPECT_EQ(settings_page_url(5, "account"), "/settings.html?t=5&tab=account");
}

}  // namespace
}  // namespace nimbrel::config
