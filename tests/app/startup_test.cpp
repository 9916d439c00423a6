#include "app/startup/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/app_folders.hpp"
#include "app/logging/log_cells.hpp"
#include "app/startup/startup_trace.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(StartupDependencies, WindowsRegistryProbeTriesKeysInOrder) {
    platform::fake::FakeEnvironment env;
    platform::fake::FakeProcesses processes;
    struct Row {
        std::vector<std::optional<platform::ProcessOutput>> answers;  // per key, in order
        bool present;
        std::size_t queries;
    };
    auto ok = [](std::string out) { return std::optional<platform::ProcessOutput>(platform::ProcessOutput{0, out, ""}); };
    const std::vector<Row> rows = {
        {{ok("pv REG_SZ 120.0.1")}, true, 1},
        {{ok("pv REG_SZ 0.0.0.0"), ok("pv REG_SZ 121.0")}, true, 2},
        {{std::nullopt, platform::ProcessOutput{1, "", "not found"}, ok("pv 99.1")}, true, 3},
        {{ok("0.0.0.0"), ok("0.0.0.0"), ok("0.0.0.0")}, false, 3},
        {{std::nullopt, std::nullopt, std::nullopt}, false, 3},
    };
    for (const auto& row : rows) {
        platform::fake::FakeProcesses p;
        std::size_t n = 0;
        p.respond_with([&](const std::string& program, const std::vector<std::string>& args) {
            EXPECT_EQ(program, "reg");
            EXPECT_THAT(args, ElementsAre("query", kWebView2ClientKeys[n], "/v", "pv"));
            return row.answers.at(n++);
        });
        auto deps = windows_startup_dependencies(p, env, [](const std::string&) { return true; });
        EXPECT_EQ(deps[0].present(), row.present);
        EXPECT_EQ(p.calls().size(), row.queries);
    }
}

TEST(StartupDependencies, RuntimeLibraryPathAndBoxText) {
    platform::fake::FakeEnvironment env;
    platform::fake::FakeProcesses p;
    std::string checked;
    auto deps = windows_startup_dependencies(p, env, [&](const std::string& path) {
        checked = path;
        return false;
    });
    EXPECT_FALSE(deps[1].present());
    EXPECT_EQ(checked, "C:\\Windows\\System32\\vcruntime140.dll");
    env.set("SystemRoot", "D:\\Win");
    deps[1].present();
    EXPECT_EQ(checked, "D:\\Win\\System32\\vcruntime140.dll");

    auto missing = missing_dependencies(deps);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].rfind("Microsoft Edge WebView2 Runtime\nDownload: ", 0), 0u);
    EXPECT_EQ(missing[1].rfind("Microsoft Visual C++ Redistributable\nDownload: ", 0), 0u);
    EXPECT_EQ(missing_dependencies_box_text({"A\nDownload: x", "B\nDownload: y"}),
              "Nimbrel requires the following components:\n\nA\nDownload: x\n\nB\nDownload: y\n\nThe app may not work "
              "correctly without them.");
}

TEST(EngineProbe, ReasonTexts) {
    std::u16string blank = u"   ";
    std::u16string version = u"120.0.2210.91";
    EXPECT_EQ(nimbrel::test::error_of(evaluate_webview2_version_query(static_cast<std::int32_t>(0x80070002u), nullptr)),
              "HRESULT 0x80070002");
    EXPECT_EQ(nimbrel::test::error_of(evaluate_webview2_version_query(0, nullptr)), "null version string");
    EXPECT_EQ(nimbrel::test::error_of(evaluate_webview2_version_query(0, &blank)), "empty version string");
    auto good = evaluate_webview2_version_query(0, &version);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "120.0.2210.91");
    EXPECT_EQ(evaluate_engine_version(std::string(" 2.50.6 ")).value_or(""), " 2.50.6 ");
    EXPECT_EQ(nimbrel::test::error_of(evaluate_engine_version(base::failure("helper missing"))), "helper missing");
}

TEST(RepairSwitch, ExactMatchesOnly) {
    for (const char* yes : {"--repair", "--repair-full"}) EXPECT_TRUE(is_repair_switch(yes));
    for (const char* no : {"--Repair", "--repair ", " --repair", "--repair=1", "-repair", "--repair-fulls"}) {
        EXPECT_FALSE(is_repair_switch(no)) << no;
    }
}

TEST(CommandLine, FirstExactSwitchDecides) {
    using S = CommandLineSwitch;
    const std::vector<std::pair<std::vector<std::string>, S>> rows = {
        {{"nimbrel"}, S::None},
        {{"nimbrel", "--version"}, S::Version},
        {{"nimbrel", "--help"}, S::Help},
        {{"nimbrel", "--help", "--version"}, S::Help},
        {{"nimbrel", "nimbrel://x", "--version", "--repair"}, S::Version},
        {{"nimbrel", "--repair-full", "--help"}, S::Repair},
        {{"nimbrel", "--Version", "-h", "--help=1", "version"}, S::None},
        // The program path is never a switch.
        {{"--version"}, S::None},
    };
    for (const auto& [args, expected] : rows) EXPECT_EQ(first_switch(args), expected) << ::testing::PrintToString(args);
    EXPECT_EQ(version_text(), "Nimbrel " NIMBREL_PROJECT_VERSION "\n");
    for (const char* option : {"--repair ", "--repair-full ", "--version ", "--help "}) {
        EXPECT_THAT(help_text(), HasSubstr(std::string("\n  ") + option)) << option;
    }
}

struct StartupFixture : ::testing::Test {
    testing::TempDir home;
    platform::fake::FakePlatform fake;
    platform::Platform platform = fake.platform();
    StartupCalls calls;
    std::vector<std::string> order;

    void SetUp() override {
        fake.env->set("HOME", home.path().string());
        calls.cached_os_build = [this] { order.push_back("os_build"); };
        calls.install_crash_handlers = [this] { order.push_back("crash_handlers"); };
        calls.run_repair_mode = [this](const std::vector<std::string>&) {
            order.push_back("repair");
            return 0;
        };
        calls.probe_engine = [this] {
            order.push_back("probe");
            return EngineProbeResult("2.50.6");
        };
        calls.run_application = [this](config::GeneratedContext ctx) {
            order.push_back("application:" + ctx.version);
            return 0;
        };
    }
    std::filesystem::path log_dir() const { return home / ".local/share/com.tarnwick.nimbrel/logs"; }
};

TEST_F(StartupFixture, RepairSwitchIsSeenBeforeAnyFolderExists) {
    calls.run_repair_mode = [this](const std::vector<std::string>& args) {
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "a folder was created before repair mode";
        EXPECT_THAT(args, ElementsAre("nimbrel", "--repair-full"));
        order.push_back("repair");
        return 0;
    };
    EXPECT_EQ(run({"nimbrel", "--repair-full"}, platform, calls), 0);
    EXPECT_THAT(order, ElementsAre("os_build", "repair"));
}

TEST_F(StartupFixture, NormalStartRunsStepsInOrderAndWritesTheProbeLine) {
    int boxes = 0;
    calls.dependencies = {StartupDependency{"Thing\nInstall: x", [&] {
                                                order.push_back("deps");
                                                return true;
                                            }}};
    EXPECT_EQ(run({"nimbrel"}, platform, calls), 0);
    EXPECT_THAT(order, ElementsAre("os_build", "crash_handlers", "deps", "probe", "application:" NIMBREL_PROJECT_VERSION));
    EXPECT_TRUE(std::filesystem::is_directory(log_dir() / "crashes"));
    EXPECT_EQ(boxes + static_cast<int>(fake.message_boxes->shown().size()), 0);
    // The cells are process-wide and the first value stays; read today's file through them.
    ASSERT_NE(log_dir_cell().get(), nullptr);
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator(*log_dir_cell().get())) {
        if (e.path().filename().string().rfind("nimbrel.log.", 0) != 0) continue;
        auto text = testing::read_file(e.path());
        found = found || text.find("  INFO  nimbrel_lib::startup: [Startup] WebKitGTK runtime probe OK (version "
                                   "2.50.6)\n") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(StartupFixture, MissingDependencyWarnsAndGoesOn) {
    calls.dependencies = {StartupDependency{"Thing\nInstall: x", [] { return false; }}};
    EXPECT_EQ(run({"nimbrel"}, platform, calls), 0);
    auto shown = fake.message_boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Nimbrel - Missing Dependencies");
    EXPECT_THAT(shown[0].text, HasSubstr("Thing\nInstall: x"));
    EXPECT_EQ(order.back(), "application:" NIMBREL_PROJECT_VERSION);
}

TEST_F(StartupFixture, FailedProbeExitsWithTwoAfterTheHealthDialog) {
    std::string dialog_reason;
    calls.probe_engine = [] { return EngineProbeResult(base::failure("empty version string")); };
    calls.show_engine_health_dialog = [&](const std::string& reason) { dialog_reason = reason; };
    EXPECT_EQ(run({"nimbrel"}, platform, calls), 2);
    EXPECT_EQ(dialog_reason, "empty version string");
    EXPECT_THAT(order, ElementsAre("os_build", "crash_handlers"));
}

class FakeSingleInstance : public platform::SingleInstance {
public:
    bool first = true;
    bool answers = true;
    std::vector<platform::SecondLaunch> forwarded;
    platform::LaunchClaim claim_or_forward(const platform::SecondLaunch& launch) override {
        if (first) return platform::LaunchClaim::Claimed;
        if (!answers) return platform::LaunchClaim::NotHandedOver;
        forwarded.push_back(launch);
        return platform::LaunchClaim::HandedOver;
    }
    void listen(std::function<void(std::vector<platform::SecondLaunch>)>) override {}
    bool other_instance_running() override { return !first; }
    void release() override {}
};

TEST_F(StartupFixture, SecondLaunchHandsOverAndEnds) {
    auto instance = std::make_shared<FakeSingleInstance>();
    instance->first = false;
    calls.single_instance = instance;
    calls.launch_user_time = [] { return 1234u; };
    calls.working_directory = "/somewhere";
    EXPECT_EQ(run({"nimbrel", "nimbrel://auth?code=1"}, platform, calls), 0);
    ASSERT_EQ(instance->forwarded.size(), 1u);
    EXPECT_THAT(instance->forwarded[0].args, ElementsAre("nimbrel", "nimbrel://auth?code=1"));
    EXPECT_EQ(instance->forwarded[0].user_time, 1234u);
    EXPECT_EQ(instance->forwarded[0].cwd, "/somewhere");
    EXPECT_EQ(order.back(), "probe");  // the application never started here
}

TEST_F(StartupFixture, VersionAndHelpPrintAndEndWithoutTouchingAnInstance) {
    auto instance = std::make_shared<FakeSingleInstance>();
    instance->first = false;  // an instance runs
    calls.single_instance = instance;
    bool deep_links = false;
    calls.register_deep_links = [&] { deep_links = true; };
    for (const auto& [option, expected] : std::vector<std::pair<std::string, std::string>>{
             {"--version", version_text()}, {"--help", help_text()}}) {
        order.clear();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run({"nimbrel", option}, platform, calls), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
        EXPECT_THAT(order, ElementsAre("os_build")) << option;
    }
    EXPECT_TRUE(instance->forwarded.empty()) << "the running instance was signalled";
    EXPECT_FALSE(deep_links);
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "a folder was created";
}

// The instance is held by a process that does not answer (stopped, busy): this launch says so and
// ends without starting the application.
TEST_F(StartupFixture, ALaunchTheInstanceDoesNotTakeEndsWithoutStarting) {
    auto instance = std::make_shared<FakeSingleInstance>();
    instance->first = false;
    instance->answers = false;
    calls.single_instance = instance;
    bool deep_links = false;
    calls.register_deep_links = [&] { deep_links = true; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"nimbrel"}, platform, calls), 1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("Nimbrel is already running but did not answer"));
    EXPECT_EQ(order.back(), "probe");
    EXPECT_FALSE(deep_links);
}

TEST(AppFolders, FreedesktopLocations) {
    platform::fake::FakeEnvironment env;
    EXPECT_FALSE(platform::roaming_data_folder(env).has_value());
    EXPECT_EQ(platform::log_folder(env), std::filesystem::path("/tmp/nimbrel-logs"));
    env.set("TMPDIR", "/var/tmp/me");
    EXPECT_EQ(platform::log_folder(env), std::filesystem::path("/var/tmp/me/nimbrel-logs"));
    env.set("HOME", "/home/u");
    EXPECT_EQ(*platform::roaming_data_folder(env), std::filesystem::path("/home/u/.local/share/com.tarnwick.nimbrel"));
    EXPECT_EQ(platform::log_folder(env), std::filesystem::path("/home/u/.local/share/com.tarnwick.nimbrel/logs"));
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(*platform::local_data_folder(env), std::filesystem::path("/home/u/.local/share/com.tarnwick.nimbrel"));
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(*platform::local_data_folder(env), std::filesystem::path("/data/com.tarnwick.nimbrel"));
}

TEST(AppFolders, UserDirsFromUserDirsFileThenLiteralNames) {
    testing::TempDir dir;
    platform::fake::FakeEnvironment env;
    env.set("HOME", dir.path().string());
    EXPECT_EQ(*platform::user_dir(env, platform::UserDir::Downloads), dir / "Downloads");
    testing::write_file(dir / ".config/user-dirs.dirs",
                        "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n"
                        "XDG_VIDEOS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(*platform::user_dir(env, platform::UserDir::Downloads), dir / "Telechargements");
    EXPECT_EQ(*platform::user_dir(env, platform::UserDir::Desktop), std::filesystem::path("/srv/desk"));
    EXPECT_EQ(*platform::user_dir(env, platform::UserDir::Videos), dir.path());
    EXPECT_EQ(*platform::user_dir(env, platform::UserDir::Documents), dir / "Documents");
}

// The start-up trace: set-up reports the marks so far in one line; a later mark (the web engine's,
// after set-up) is logged on its own, as the time since the process was created.
TEST(StartupTrace, MarksAfterTheReportAreLoggedOnTheirOwnWithTheirTimeSinceTheProcessStarted) {
    auto& capture = testing::LogCapture::instance();
    startup_trace_report();  // whatever earlier tests of this process marked
    EXPECT_EQ(startup_trace_text(), "");
    capture.clear();
    startup_mark("web engine");
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) {
        if (r.target == "nimbrel_lib::startup") lines.push_back(r.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(\[Startup\] web engine (\d+) ms)"))) << lines[0];
    // This test process started before the test ran, and not days ago.
    EXPECT_GT(std::stol(m[1]), 0);
    EXPECT_LT(std::stol(m[1]), 24L * 3600 * 1000);
    EXPECT_EQ(startup_trace_text(), "");
}

}  // namespace
}  // namespace nimbrel::app
