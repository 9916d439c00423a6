// Crash capture works on process-wide state (the log folder cell, the record sequence, signal
// handlers), so it has a test binary of its own: the parent sets the log folder once and never
// installs handlers; every scenario that crashes or installs runs in a forked child, and the
// parent reads what the child left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "app/crash/crash_record.hpp"
#include "app/crash/crash_report_upload.hpp"
#include "app/crash/native_crash.hpp"
#include "app/crash/os_build.hpp"
#include "app/crash/panic_hook.hpp"
#include "app/logging/init_logging.hpp"
#include "app/logging/log_cells.hpp"
#include "diagnostics/usage_event.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "framework/panic.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"
#include "support/recording_tracker.hpp"
#include "support/result_text.hpp"

namespace nimbrel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The log folder of this test process, set once.
const fs::path& log_dir() {
    static testing::TempDir* dir = [] {
        auto* d = new testing::TempDir();  // lives for the process, like the cell
        log_dir_cell().set(d->path() / "logs");
        app_version_cell().set("0.19.74");
        return d;
    }();
    (void)dir;
    return *log_dir_cell().get();
}

struct CrashCapture : ::testing::Test {
    fs::path crashes;
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        crashes = log_dir() / "crashes";
        fs::remove_all(log_dir());
    }

    std::vector<fs::path> records() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(crashes, ec)) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    nlohmann::json only_record() const {
        auto files = records();
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return nlohmann::json::object();
        return nlohmann::json::parse(testing::read_file(files[0]));
    }
};

// What every crashing child does first: no core file, file logging with the ring, a few lines.
void prepare_child() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    LoggingOptions options;
    options.console = false;
    static auto guard = init_logging(*log_dir_cell().get(), "0.19.74", options);
    framework::log::info("nimbrel_lib", "[Test] first line");
    framework::log::warn("nimbrel_lib", "[Test] second line");
}

[[gnu::noinline]] void null_write() {
    // The pointer itself is volatile so the optimiser cannot see that it is null.
    volatile int* volatile p = nullptr;
    *p = 1;
}

// Recurses until the stack runs out; the limit only hides that from the compiler.
std::atomic<int> g_depth_limit{1 << 30};
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > g_depth_limit.load()) return 0;
    return recurse(depth + 1) + frame[0];
}

TEST_F(CrashCapture, NullDereferenceLeavesOneNativeRecord) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            null_write();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto r = only_record();
    EXPECT_EQ(r["kind"], "linux_signal");
    EXPECT_EQ(r["os"], "linux");
    EXPECT_EQ(r["app_version"], "0.19.74");
    EXPECT_EQ(r["exception_code_hex"], "0x0000000B");
    EXPECT_EQ(r["faulting_module"], "crash_tests");
    EXPECT_EQ(r["os_build"], cached_os_build().value_or("?"));
    EXPECT_TRUE(r["location"].is_null());
    EXPECT_TRUE(r["backtrace"].is_null());
    std::string msg = r["panic_msg"];
    EXPECT_TRUE(std::regex_match(msg, std::regex("Native exception: code=0x0000000B address=0x[0-9A-F]{16} module=/.*/"
                                                 "crash_tests thread=[0-9]+ signal=SIGSEGV "
                                                 "fault_address=0x0000000000000000")))
        << msg;
    std::string tail = r["log_tail"];
    EXPECT_TRUE(std::regex_match(tail, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO log \\[Test\\] first line\n"
                                                  "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} WARN log \\[Test\\] second line")))
        << tail;
    EXPECT_THAT(records()[0].filename().string(), ::testing::MatchesRegex("crash-[0-9]{8}-[0-9]{6}\\.[0-9]{9}-000000\\.json"));
    EXPECT_TRUE(read_crash_record(testing::read_file(records()[0])).has_value());
}

TEST_F(CrashCapture, StackOverflowOnAProgramThreadIsRecorded) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            framework::spawn_named_thread("overflow", [] { recurse(0); });
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto r = only_record();
    EXPECT_EQ(r["kind"], "linux_signal");
    EXPECT_EQ(r["exception_code_hex"], "0x0000000B");
    EXPECT_EQ(r["faulting_module"], "crash_tests");
}

TEST_F(CrashCapture, OnlyTheFirstOfSeveralFaultsIsRecorded) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            for (int i = 0; i < 4; ++i) framework::spawn_named_thread("fault", [] { null_write(); });
            null_write();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(records().size(), 1u);

    // abort() is recorded with its own signal, and the process still ends by it.
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    auto files = records();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(files[1]))["exception_code_hex"], "0x00000006");
}

TEST_F(CrashCapture, PanicLeavesOnePanicRecordAndNoNativeOne) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            install_panic_hook();
            framework::start_thread("worker", [] { framework::panic("disk on fire"); }).join();
        },
        ::testing::ExitedWithCode(101), "thread 'worker' panicked at .*crash_capture_test.cpp:[0-9]+:[0-9]+:");
    auto r = only_record();
    EXPECT_EQ(r["kind"], "panic");
    EXPECT_EQ(r["panic_msg"], "disk on fire");
    EXPECT_THAT(std::string(r["location"]), ::testing::MatchesRegex(".*crash_capture_test.cpp:[0-9]+"));
    std::string backtrace = r["backtrace"];
    EXPECT_THAT(backtrace, StartsWith("0: "));
    EXPECT_THAT(backtrace, HasSubstr("nimbrel::app::panic_hook("));
    EXPECT_TRUE(r["exception_code_hex"].is_null());
    EXPECT_TRUE(r["faulting_module"].is_null());
    EXPECT_THAT(std::string(r["log_tail"]), HasSubstr("[Test] second line"));

    // A fault right after the panic record adds nothing.
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            install_panic_hook();
            framework::set_panic_hook([previous = framework::take_panic_hook()](const framework::PanicInfo& info) {
                previous(info);
                null_write();
            });
            framework::panic("then a fault");
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto files = records();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(files[1]))["kind"], "panic");
}

TEST_F(CrashCapture, UncaughtExceptionGoesDownThePanicPath) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_crash_handlers();
            install_panic_hook();
            framework::start_thread("thrower", [] { throw std::runtime_error("bad state"); }).join();
        },
        ::testing::ExitedWithCode(101), "");
    auto r = only_record();
    EXPECT_EQ(r["kind"], "panic");
    EXPECT_EQ(r["panic_msg"], "uncaught exception: bad state");
    EXPECT_TRUE(r["location"].is_null());
}

// A page in an error loop, through the command table as the bridge calls it.
void page_error_loop() {
    prepare_child();
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    int resolved = 0;
    for (int i = 0; i < 500; ++i) {
        nlohmann::json args = {{"kind", "frontend_uncaught\nx"},
                               {"message", "TypeError: x is undefined #" + std::to_string(i % 50)},
                               {"location", i == 0 ? nlohmann::json("") : nlohmann::json(nullptr)},
                               {"stack", "at a\n\tat b"}};
        framework::Invocation inv{"record_frontend_crash", args, "main", app,
                                  framework::Reply([&](bool ok, nlohmann::json v) {
                                      if (ok && v.is_null()) ++resolved;
                                  })};
        invoke_handler(std::move(inv));
    }
    std::_Exit(resolved == 500 ? 0 : 1);
}

TEST_F(CrashCapture, PageCrashReportsAreRecordedWithinBounds) {
    EXPECT_EXIT(page_error_loop(), ::testing::ExitedWithCode(0), "");
    auto files = records();
    EXPECT_EQ(files.size(), 5u) << "a burst of five, the rest held back";
    auto first = nlohmann::json::parse(testing::read_file(files[0]));
    EXPECT_EQ(first["kind"], "frontend_uncaught x");
    EXPECT_EQ(first["location"], "");
    EXPECT_EQ(first["backtrace"], "at a\n at b");
    EXPECT_THAT(std::string(first["log_tail"]),
                ::testing::EndsWith("ERROR log uncaught frontend_uncaught x at : TypeError: x is undefined #0"));
    auto second = nlohmann::json::parse(testing::read_file(files[1]));
    EXPECT_TRUE(second["location"].is_null());
    EXPECT_THAT(std::string(second["log_tail"]), HasSubstr("at <unknown>: TypeError: x is undefined #1"));
}

TEST_F(CrashCapture, RecordsAreNumberedAndTheFolderIsMadeAgain) {
    CrashRecord r = make_crash_record("panic", std::string(5000, 'a') + "\xE2\x9C\x93");
    EXPECT_EQ(r.panic_msg.size(), 4096u);
    auto before = crash_file_sequence().load();
    auto one = write_crash_record(r);
    fs::remove_all(crashes);
    auto two = write_crash_record(r);
    ASSERT_TRUE(one && two) << nimbrel::test::error_of(one).value_or("") << nimbrel::test::error_of(two).value_or("");
    EXPECT_THAT(one->filename().string(), ::testing::EndsWith(fmt::format("-{:06}.json", before)));
    EXPECT_THAT(two->filename().string(), ::testing::EndsWith(fmt::format("-{:06}.json", before + 1)));
    EXPECT_EQ(*read_crash_record(testing::read_file(*two)), r);
}

TEST(CrashCaptureWithoutLogFolder, NoRecordIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the cell is unset there
    EXPECT_EXIT(
        {
            auto result = write_crash_record(make_crash_record("panic", "x"));
            std::_Exit(!result && result.error() == "logging not initialised" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashCapture, StoredRecordsAreReportedOnceAndMovedAside) {
    auto good = [](const std::string& kind) {
        CrashRecord r;
        r.kind = kind;
        r.timestamp = "t";
        r.app_version = "0.19.70";
        r.os = "linux";
        r.arch = "x86_64";
        r.panic_msg = "m";
        return serialize_crash_record(r);
    };
    testing::write_file(crashes / "crash-1.json", good("linux_signal"));
    testing::write_file(crashes / "crash-2.json", good("panic"));
    testing::write_file(crashes / "crash-a.json", "{}");
    testing::write_file(crashes / "crash-b.json", R"({"kind":"k","timestamp":"t","app_version":"v","os":"o","arch":"a","panic_msg":"m","os_build":7})");
    for (const char* left : {"crash-1.JSON", "Crash-2.json", "notes.json"}) testing::write_file(crashes / left, "x");
    fs::create_directories(crashes / "crash-3.json");
    testing::write_file(crashes / "sent/crash-2.json", "older copy");

    auto tracker = std::make_shared<diagnostics::Tracker>();
    auto recording = std::make_shared<nimbrel::test::RecordingTracker>();
    *tracker->slot.lock() = recording;
    upload_crash_reports(*tracker);

    ASSERT_EQ(recording->all().size(), 2u);
    std::set<std::string> kinds;
    for (const auto& e : recording->all()) {
        EXPECT_EQ(e.name, "native_crash");
        kinds.insert(e.properties["crash_kind"]);
        EXPECT_EQ(e.properties, (nlohmann::json{{"crash_kind", e.properties["crash_kind"]},
                                                {"exception_code_hex", ""},
                                                {"faulting_module", ""},
                                                {"os_build", ""},
                                                {"app_version", "0.19.70"}}));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"linux_signal", "panic"}));
    EXPECT_EQ(testing::read_file(crashes / "sent/crash-2.json"), good("panic"));
    EXPECT_TRUE(fs::exists(crashes / "sent/crash-1.json"));
    EXPECT_TRUE(fs::exists(crashes / "sent/crash-a.json.bad"));
    EXPECT_TRUE(fs::exists(crashes / "sent/crash-b.json.bad"));
    for (const char* left : {"crash-1.JSON", "Crash-2.json", "notes.json", "crash-3.json"}) {
        EXPECT_TRUE(fs::exists(crashes / left)) << left;
    }
    EXPECT_FALSE(fs::exists(crashes / "crash-1.json"));

    // With an empty slot the records still move; nothing is reported.
    testing::write_file(crashes / "crash-4.json", good("panic"));
    diagnostics::Tracker empty;
    upload_crash_reports(empty);
    EXPECT_TRUE(fs::exists(crashes / "sent/crash-4.json"));
    EXPECT_EQ(recording->all().size(), 2u);

    // No crashes folder at all: "sent" is made, nothing else happens.
    fs::remove_all(crashes);
    upload_crash_reports(*tracker);
    EXPECT_TRUE(fs::is_directory(crashes / "sent"));
}

}  // namespace
}  // namespace nimbrel::app
