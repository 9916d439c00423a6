#include "app/hotkeys/accelerator.hpp"
#include "support/result_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::app::hotkeys {
namespace {

using ::testing::HasSubstr;

struct Accepted {
    const char* text;
    const char* normalised;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class AcceleratorAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceleratorAccepts, NormalisesTheCombination) {
    auto parsed = parse_accelerator(GetParam().text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->text(), GetParam().normalised);
    EXPECT_FALSE(nimbrel::test::error_of(parsed));
}

// The texts the settings page's key capture writes (modifiers in its order CmdOrCtrl, Shift,
// Alt; one-character keys upper-cased, other browser key names as they are), the defaults of
// the record, and hand-written spellings.
INSTANTIATE_TEST_SUITE_P(
    CaptureAndDefaults, AcceleratorAccepts,
    ::testing::Values(Accepted{"Shift+CmdOrCtrl+V", "Ctrl+Shift+V"}, Accepted{"Shift+CmdOrCtrl+A", "Ctrl+Shift+A"},
                      Accepted{"CmdOrCtrl+Shift+K", "Ctrl+Shift+K"}, Accepted{"CmdOrCtrl+Alt+F5", "Ctrl+Alt+F5"},
                      Accepted{"K", "K"}, Accepted{"F5", "F5"}, Accepted{"CmdOrCtrl+ArrowUp", "Ctrl+ArrowUp"},
                      Accepted{"Alt+ArrowLeft", "Alt+ArrowLeft"}, Accepted{"CmdOrCtrl+ ", "Ctrl+Space"},
                      Accepted{" ", "Space"}, Accepted{"CmdOrCtrl+Shift+!", "Ctrl+Shift+!"},
                      Accepted{"CmdOrCtrl+Shift++", "Ctrl+Shift++"}, Accepted{"CmdOrCtrl+/", "Ctrl+/"},
                      Accepted{"CmdOrCtrl+Shift+Alt+Enter", "Ctrl+Alt+Shift+Enter"},
                      Accepted{"CmdOrCtrl+Escape", "Ctrl+Escape"}, Accepted{"Shift+PageDown", "Shift+PageDown"},
                      Accepted{"CmdOrCtrl+Backspace", "Ctrl+Backspace"}, Accepted{"Alt+F24", "Alt+F24"},
                      Accepted{"CmdOrCtrl+ä", "Ctrl+Ä"}, Accepted{"CmdOrCtrl+Ä", "Ctrl+Ä"},
                      Accepted{"CmdOrCtrl+AudioVolumeUp", "Ctrl+AudioVolumeUp"},
                      Accepted{"MediaPlayPause", "MediaPlayPause"}, Accepted{"CmdOrCtrl+ContextMenu", "Ctrl+ContextMenu"}));

INSTANTIATE_TEST_SUITE_P(
    OtherSpellings, AcceleratorAccepts,
    ::testing::Values(Accepted{"Super+Space", "Super+Space"}, Accepted{"ctrl+shift+v", "Ctrl+Shift+V"},
                      Accepted{"Control+Alt+Delete", "Ctrl+Alt+Delete"}, Accepted{"CommandOrControl+Up", "Ctrl+ArrowUp"},
                      Accepted{"Meta+Return", "Super+Enter"}, Accepted{"Option+Esc", "Alt+Escape"},
                      Accepted{"Ctrl + Shift + V", "Ctrl+Shift+V"}, Accepted{"Ctrl+Plus", "Ctrl++"},
                      Accepted{"Ctrl+CmdOrCtrl+1", "Ctrl+1"}, Accepted{"f12", "F12"}));

struct Rejected {
    const char* text;
    const char* reason;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class AcceleratorRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(AcceleratorRejects, SaysWhy) {
    auto parsed = parse_accelerator(GetParam().text);
    ASSERT_FALSE(parsed.has_value()) << parsed->text();
    EXPECT_THAT(parsed.error(), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorRejects,
    ::testing::Values(Rejected{"", "empty"}, Rejected{"CmdOrCtrl+", "a key must follow"},
                      Rejected{"CmdOrCtrl+Shift", "a key must follow the modifiers"},
                      Rejected{"Hyper+V", "unknown modifier \"Hyper\""}, Rejected{"CmdOrCtrl+Foo", "unknown key \"Foo\""},
                      Rejected{"CmdOrCtrl+Dead", "unknown key \"Dead\""},
                      Rejected{"CmdOrCtrl+Unidentified", "unknown key \"Unidentified\""},
                      Rejected{"F25", "unknown key \"F25\""}, Rejected{"F0", "unknown key \"F0\""},
                      Rejected{"F05", "unknown key \"F05\""}, Rejected{"+V", "nothing comes before"},
                      Rejected{"Ctrl++V", "empty"}, Rejected{"V+Ctrl", "only the last part may be a key, not \"V\""},
                      Rejected{"CmdOrCtrl+\t", "a key must follow"}, Rejected{"CmdOrCtrl+\x7f", "control character"},
                      Rejected{"CmdOrCtrl+\xc3", "not valid UTF-8"}, Rejected{"CmdOrCtrl+VV", "unknown key \"VV\""}));

// Every hotkey text the settings page records from a key press is one this parser reads.
TEST(Accelerator, ReadsEveryTextTheSettingsPageRecords) {
    std::ifstream in(std::string(NIMBREL_TEST_FIXTURES_DIR) + "/hotkey_capture.json");
    ASSERT_TRUE(in) << "hotkey_capture.json";
    const auto fixture = nlohmann::json::parse(in);
    std::size_t checked = 0;
    for (const auto& c : fixture.at("cases")) {
        if (c.at("accelerator").is_null()) continue;
        const auto text = c.at("accelerator").get<std::string>();
        const auto parsed = parse_accelerator(text);
        EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        ++checked;
    }
    EXPECT_GE(checked, 8u);
}

}  // namespace
}  // namespace nimbrel::app::hotkeys
