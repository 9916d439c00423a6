#include "framework/deep_link_registration.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::framework {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a desktop tool against the private XDG tree only.
ToolRun run_tool(const std::vector<std::string>& argv, const fs::path& root) {
    std::vector<std::string> env{
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
        "XDG_CONFIG_DIRS=" + (root / "etc-xdg").string(),
        "XDG_DATA_DIRS=" + (root / "usr-share").string(),
        "XDG_CURRENT_DESKTOP=X-Generic",
        std::string("PATH=") + (g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin"),
    };
    std::vector<char*> c_argv;
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (const auto& e : env) c_env.push_back(const_cast<char*>(e.c_str()));
    c_env.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    ToolRun run;
    if (!g_spawn_sync(nullptr, c_argv.data(), c_env.data(), G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        run.err = error ? error->message : "spawn failed";
        if (error) g_error_free(error);
        return run;
    }
    run.status = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    run.out = out ? out : "";
    run.err = err ? err : "";
    g_free(out);
    g_free(err);
    return run;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_.path() / "etc-xdg");
        fs::create_directories(tmp_.path() / "usr-share/applications");
        exe_ = tmp_.write("opt/Nimbrel/nimbrel", "#!/bin/sh\n");
        fs::permissions(exe_, fs::perms::owner_all);
        reg_.applications_folder = tmp_.path() / "home/.local/share/applications";
        reg_.mimeapps_list = tmp_.path() / "home/.config/mimeapps.list";
        reg_.desktop_file_name = "nimbrel.desktop";
        reg_.app_name = "Nimbrel";
        reg_.scheme = "nimbrel";
        reg_.executable = exe_;
    }
    fs::path desktop_file() const { return reg_.applications_folder / reg_.desktop_file_name; }

    test::TempDir tmp_;
    fs::path exe_;
    DeepLinkRegistration reg_;
};

TEST_F(Registration, MakesTheProgramTheDefaultHandlerOfItsScheme) {
    const auto outcome = register_deep_link_scheme(reg_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->desktop_entry_written);
    EXPECT_TRUE(outcome->default_written);

    const ToolRun query = run_tool({"xdg-mime", "query", "default", "x-scheme-handler/nimbrel"}, tmp_.path());
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out, "nimbrel.desktop\n");

    const ToolRun validate = run_tool({"desktop-file-validate", desktop_file().string()}, tmp_.path());
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out + validate.err, "");

    const std::string entry = test::read_file(desktop_file());
    EXPECT_NE(entry.find("\nExec=" + exe_.string() + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/nimbrel;\n"), std::string::npos) << entry;
}

TEST_F(Registration, RewritesTheEntryOnlyWhenTheProgramMoved) {
    ASSERT_EQ(test::error_of(register_deep_link_scheme(reg_)), std::nullopt);
    const auto written_at = fs::last_write_time(desktop_file());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto again = register_deep_link_scheme(reg_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->desktop_entry_written);
    EXPECT_FALSE(again->default_written);
    EXPECT_EQ(fs::last_write_time(desktop_file()), written_at);

    reg_.executable = tmp_.write("opt/Nimbrel 2/nimbrel", "#!/bin/sh\n");
    fs::permissions(reg_.executable, fs::perms::owner_all);
    const auto moved = register_deep_link_scheme(reg_);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->desktop_entry_written);
    EXPECT_FALSE(moved->default_written);
    EXPECT_NE(test::read_file(desktop_file()).find("Exec=\"" + reg_.executable.string() + "\" %u"), std::string::npos);
    const ToolRun validate = run_tool({"desktop-file-validate", desktop_file().string()}, tmp_.path());
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST_F(Registration, KeepsTheOtherEntriesOfMimeappsList) {
    const std::string before =
        "[Added Associations]\n"
        "x-scheme-handler/nimbrel=other.desktop;\n"
        "text/plain=gedit.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "x-scheme-handler/nimbrel=stale.desktop;\n"
        "image/png=eog.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "video/mp4=vlc.desktop;\n";
    tmp_.write("home/.config/mimeapps.list", before);
    ASSERT_EQ(test::error_of(register_deep_link_scheme(reg_)), std::nullopt);
    EXPECT_EQ(test::read_file(reg_.mimeapps_list),
              "[Added Associations]\n"
              "x-scheme-handler/nimbrel=other.desktop;\n"
              "text/plain=gedit.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "text/html=firefox.desktop\n"
              "x-scheme-handler/nimbrel=nimbrel.desktop;\n"
              "image/png=eog.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "video/mp4=vlc.desktop;\n");
    EXPECT_EQ(run_tool({"xdg-mime", "query", "default", "x-scheme-handler/nimbrel"}, tmp_.path()).out, "nimbrel.desktop\n");
}

// Each step that cannot be done fails the registration with its cause, and nothing after it is
// written.
TEST_F(Registration, AStepThatCannotBeDoneFailsWithItsCause) {
    struct Case {
        const char* name;
        std::function<void(DeepLinkRegistration&)> arrange;
        std::string error_start;
        bool entry_written;
    };
    const std::vector<Case> cases{
        {"a path the format cannot carry", [](DeepLinkRegistration& r) { r.executable = "/opt/a\nb/nimbrel"; },
         "the program's path cannot be written into a desktop entry", false},
        {"a file where the applications folder belongs",
         [this](DeepLinkRegistration&) { tmp_.write("home/.local/share/applications", "not a folder"); },
         "cannot create " + (tmp_.path() / "home/.local/share/applications").string() + ": ", false},
        {"a folder where mimeapps.list belongs",
         [](DeepLinkRegistration& r) { fs::create_directories(r.mimeapps_list / "inside"); },
         "cannot replace " + (tmp_.path() / "home/.config/mimeapps.list").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp_.path() / "home");
        DeepLinkRegistration reg = reg_;
        c.arrange(reg);
        const auto error = test::error_of(register_deep_link_scheme(reg));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->substr(0, c.error_start.size()), c.error_start) << *error;
        EXPECT_EQ(fs::is_regular_file(desktop_file()), c.entry_written);
        EXPECT_FALSE(fs::is_regular_file(reg.mimeapps_list));
    }
}

TEST(MimeappsList, AddsTheDefaultWhereItBelongs) {
    const std::string e = "x-scheme-handler/nimbrel";
    EXPECT_EQ(with_default_handler("", e, "n.desktop"), "[Default Applications]\nx-scheme-handler/nimbrel=n.desktop;\n");
    EXPECT_EQ(with_default_handler("[Added Associations]\na=b;\n", e, "n.desktop"),
              "[Added Associations]\na=b;\n\n[Default Applications]\nx-scheme-handler/nimbrel=n.desktop;\n");
    EXPECT_EQ(with_default_handler("[Default Applications]\na=b;\n\n[Other]\nc=d\n", e, "n.desktop"),
              "[Default Applications]\na=b;\nx-scheme-handler/nimbrel=n.desktop;\n\n[Other]\nc=d\n");
    EXPECT_EQ(with_default_handler("[Default Applications]\na=b;\n\n", e, "n.desktop"),
              "[Default Applications]\na=b;\nx-scheme-handler/nimbrel=n.desktop;\n\n");
}

TEST(DesktopExec, QuotesAndEscapesPathsAsTheFormatRequires) {
    struct Case {
        const char* path;
        const char* value;
    };
    const Case cases[] = {
        {"/usr/bin/nimbrel", "/usr/bin/nimbrel %u"},
        {"/opt/My Apps/nimbrel", "\"/opt/My Apps/nimbrel\" %u"},
        {"/opt/100%/nimbrel", "/opt/100%%/nimbrel %u"},
        {"/opt/a$b/nimbrel", "\"/opt/a\\\\$b/nimbrel\" %u"},
        {"/opt/a\"b/nimbrel", "\"/opt/a\\\\\"b/nimbrel\" %u"},
        {"/opt/a\\b/nimbrel", "\"/opt/a\\\\\\\\b/nimbrel\" %u"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.value) << c.path;
    EXPECT_FALSE(desktop_exec_value("relative/nimbrel"));
    EXPECT_FALSE(desktop_exec_value("/opt/a\nb/nimbrel"));
}

TEST(DesktopExec, EscapedPathsPassTheValidator) {
    test::TempDir tmp;
    for (const char* name : {"My Apps", "100%", "a$b", "a\"b", "a\\b", "x'y"}) {
        DeepLinkRegistration reg{tmp.path() / "apps", tmp.path() / "mimeapps.list", "nimbrel.desktop", "Nimbrel",
                                 "nimbrel", fs::path("/opt") / name / "nimbrel"};
        ASSERT_EQ(test::error_of(register_deep_link_scheme(reg)), std::nullopt) << name;
        const ToolRun validate = run_tool({"desktop-file-validate", (reg.applications_folder / "nimbrel.desktop").string()},
                                      tmp.path());
        EXPECT_EQ(validate.status, 0) << name;
        EXPECT_EQ(validate.out + validate.err, "") << name;
    }
}

TEST(CurrentExecutable, IsThisTestProgram) {
    const auto exe = current_executable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "framework_tests");
}

}  // namespace
}  // namespace nimbrel::framework
