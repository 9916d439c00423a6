#include "framework/autostart_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace nimbrel::framework {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// desktop-file-validate's verdict on a file: its exit status and what it printed.
std::pair<int, std::string> validate(const fs::path& file) {
    std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

AutostartEntry entry_in(const fs::path& home, const fs::path& exe) {
    return {home / ".config" / "autostart", "com.tarnwick.nimbrel.desktop", "Nimbrel", exe};
}

TEST(AutostartService, EnableWritesAnEntryTheDesktopAcceptsAndDisableRemovesIt) {
    // Plain paths and paths that need quoting in Exec.
    for (const char* exe : {"/usr/bin/nimbrel", "/opt/My Apps/nimbrel \"beta\"/nim$brel%1"}) {
        test::TempDir home;
        AutostartService service(entry_in(home.path(), exe));
        EXPECT_FALSE(service.is_enabled());
        service.enable();
        const auto file = home.path() / ".config/autostart/com.tarnwick.nimbrel.desktop";
        ASSERT_TRUE(fs::exists(file));
        const auto [status, output] = validate(file);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "") << exe;
        EXPECT_TRUE(service.is_enabled());
        EXPECT_EQ(service.operation("is_enabled"), true);
        EXPECT_EQ(service.operation("disable"), nullptr);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(service.is_enabled());
        // Nothing left to remove is no error.
        EXPECT_NO_THROW(service.disable());
    }
}

TEST(AutostartService, TheEntryStartsTheProgramWithoutArguments) {
    test::TempDir home;
    AutostartService service(entry_in(home.path(), "/opt/nimbrel/bin/nimbrel"));
    service.enable();
    EXPECT_EQ(read(service.entry_path()),
              "[Desktop Entry]\nType=Application\nName=Nimbrel\nComment=Starts Nimbrel when you log in\n"
              "Exec=/opt/nimbrel/bin/nimbrel\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // Enabling again rewrites the same entry, and leaves no temporary file behind.
    service.enable();
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(service.entry_path().parent_path()), {}),
                ::testing::ElementsAre(service.entry_path()));
}

TEST(AutostartService, AnEntryTheUserSwitchedOffInTheSessionIsNotEnabled) {
    for (const char* extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        test::TempDir home;
        AutostartService service(entry_in(home.path(), "/usr/bin/nimbrel"));
        home.write(".config/autostart/com.tarnwick.nimbrel.desktop",
                   std::string("[Desktop Entry]\nType=Application\nName=Nimbrel\nExec=/usr/bin/nimbrel\n") + extra);
        EXPECT_FALSE(service.is_enabled()) << extra;
        service.enable();
        EXPECT_TRUE(service.is_enabled()) << extra;
    }
}

TEST(AutostartService, FailuresAndUnknownOperationsAreErrorsWithTheirCause) {
    test::TempDir home;
    // The config folder is a file: the autostart folder cannot be made.
    home.write(".config", "not a folder");
    AutostartService blocked(entry_in(home.path(), "/usr/bin/nimbrel"));
    try {
        blocked.enable();
        FAIL() << "enable succeeded";
    } catch (const AutostartError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("cannot create " + (home.path() / ".config/autostart").string()));
    }
    AutostartService relative(entry_in(home.path(), "nimbrel"));
    EXPECT_THROW(relative.enable(), AutostartError);
    EXPECT_THROW(relative.operation("toggle"), AutostartError);
}

}  // namespace
}  // namespace nimbrel::framework
