#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "base/png_codec.hpp"
#include "clipboard/clip_database.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "framework/log.hpp"
#include "log_capture.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/pngcheck.hpp"

namespace nimbrel::clipboard::test {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-store-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct LogLine {
    framework::log::Level level;
    std::string target;
    std::string message;
};

// The lines logged during its life. The process logger is the one capture every test binary
// shares (tests/log_capture.hpp), so these tests and others in the same binary never compete
// for the one logger slot.
class LogCapture {
public:
    LogCapture() { nimbrel::testing::LogCapture::instance().clear(); }
    std::vector<LogLine> lines() const {
        std::vector<LogLine> out;
        for (auto& r : nimbrel::testing::LogCapture::instance().records()) out.push_back(LogLine{r.level, r.target, r.message});
        return out;
    }
    // Lines whose message contains the text.
    std::vector<LogLine> matching(const std::string& text) const {
        std::vector<LogLine> out;
        for (auto& l : lines()) {
            if (l.message.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }
};

// A database in a temporary folder on a fake clock.
struct TestDb {
    TempDir dir;
    std::shared_ptr<platform::fake::FakeClock> clock = std::make_shared<platform::fake::FakeClock>();
    std::shared_ptr<DbState> db;

    TestDb() { reopen(); }
    std::filesystem::path path() const { return dir / "nimbrel.db"; }
    void reopen() {
        db.reset();
        db = std::make_shared<DbState>(open_database(path(), clock), clock);
    }
    DbState& operator*() { return *db; }
};

// The whole file as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& file) {
    std::string out;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[65536];
        while (auto n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Runs one SQL query on the database file through the sqlite3 command-line tool.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
    std::string cmd = "sqlite3 '" + db.string() + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

using nimbrel::test::pngcheck_problem;

// A PNG of the size with a pattern that differs from pixel to pixel.
inline std::vector<std::uint8_t> pattern_png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 13);
            p[2] = static_cast<std::uint8_t>((x + y) * 3);
            p[3] = 255;
        }
    }
    return *base::encode_rgba_png(w, h, rgba);
}

// The page's view of one command call.
struct CallResult {
    bool ok = false;
    nlohmann::json value;
};

// An application on the fake platform with the program's command table.
struct TestApp {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());

    // Calls a page command by name as the bridge does and waits for its answer.
    CallResult call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<CallResult>>();
        auto future = promise->get_future();
        framework::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.window_label = "main";
        inv.app = app;
        inv.reply = framework::Reply([promise](bool ok, nlohmann::json value) {
            promise->set_value(CallResult{ok, std::move(value)});
        });
        if (!app::invoke_handler(std::move(inv))) return CallResult{false, "not found"};
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            return CallResult{false, "no answer"};
        }
        return future.get();
    }

    // The same call answered as the webview host answers: the JSON text the page parses.
    std::string call_text(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        framework::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.window_label = "main";
        inv.app = app;
        inv.reply = framework::Reply::with_text_sender(
            [promise](bool ok, std::string text) { promise->set_value((ok ? "" : "rejected: ") + text); });
        if (!app::invoke_handler(std::move(inv))) return "not found";
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
        return future.get();
    }
};

}  // namespace nimbrel::clipboard::test
