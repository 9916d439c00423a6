#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>

#include "platform/linux/input_labels.hpp"
#include "platform/own_key_log.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

TEST(InputLabels, KeysAndClicksReadAsOnTheKeycap) {
    struct Case {
        KeySym sym;
        unsigned held;
        std::optional<std::string> expected;
    };
    const Case keys[] = {
        {XK_a, 0, "A"},
        {XK_c, kHeldCtrl, "Ctrl+C"},
        {XK_t, kHeldShift | kHeldCtrl, "Ctrl+Shift+T"},
        {XK_Tab, kHeldAlt, "Alt+Tab"},
        {XK_Return, 0, "Enter"},
        {XK_KP_Enter, 0, "Enter"},
        {XK_Escape, kHeldSuper, "Super+Esc"},
        {XK_Left, 0, "\xE2\x86\x90"},
        {XK_F12, 0, "F12"},
        {XK_5, 0, "5"},
        {XK_udiaeresis, 0, "\xC3\x9C"},
        {XK_Cyrillic_ef, 0, "\xD0\xA4"},  // the second keyboard group's letter
        {0x10020AC, 0, "\xE2\x82\xAC"},  // a Unicode keysym (euro sign)
        {XK_Control_L, kHeldCtrl, std::nullopt},
        {XK_Shift_R, 0, std::nullopt},
        {XK_ISO_Level3_Shift, 0, std::nullopt},
        {NoSymbol, 0, std::nullopt},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.sym);
        EXPECT_EQ(key_label(c.sym, c.held), c.expected);
    }
    EXPECT_EQ(click_label(1, 0), "Left Click");
    EXPECT_EQ(click_label(3, kHeldCtrl), "Ctrl+Right Click");
    EXPECT_EQ(click_label(2, 0), "Middle Click");
    for (int wheel : {4, 5, 6, 7}) EXPECT_EQ(click_label(wheel, 0), std::nullopt) << wheel;
    EXPECT_EQ(modifier_of(XK_Alt_R), kHeldAlt);
    EXPECT_EQ(modifier_of(XK_a), 0U);
}

TEST(OwnKeyLog, OnlyOurOwnRecentKeysAreClaimedOnce) {
    auto t0 = std::chrono::steady_clock::now();
    OwnKeyLog log;
    log.note(37, t0);
    log.note(55, t0);
    EXPECT_FALSE(log.claim(38, t0)) << "a key we never sent";
    EXPECT_TRUE(log.claim(55, t0));
    EXPECT_FALSE(log.claim(55, t0)) << "each sent key is left out once";
    // A key sent long ago no longer hides a real press of the same key.
    EXPECT_FALSE(log.claim(37, t0 + std::chrono::seconds(2)));
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
