#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/captured_log.hpp"
#include "support/run_command.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"
#include "update/update_flow.hpp"
#include "update/update_status.hpp"

namespace nimbrel::update {

inline std::string b64(const std::string& text) {
    return base::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Runs the minisign tool; throws with its output when it fails.
inline void run_minisign(const std::string& args) {
    const std::string command = std::string(NIMBREL_MINISIGN) + " " + args + " </dev/null 2>&1";
    const auto out = test::run_command(command);
    if (out.find("\n<exit ") != std::string::npos) throw std::runtime_error(command + ": " + out);
}

// A minisign key pair made for this test run with the minisign tool (no password).
struct TestKey {
    std::filesystem::path dir;
    std::string public_file;  // the key file's text
    explicit TestKey(const std::filesystem::path& folder) : dir(folder) {
        std::filesystem::create_directories(dir);
        run_minisign("-G -W -f -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'");
        public_file = test::read_file(dir / "key.pub");
    }
    // The setting's form: the Base64 of the key file.
    std::string setting() const { return b64(public_file); }
    // The signature file's text of these bytes (prehashed unless legacy).
    std::string sign(const std::string& bytes, bool legacy = false, const std::string& comment = "release") const {
        test::write_file(dir / "payload", bytes);
        run_minisign(std::string("-S ") + (legacy ? "-l " : "") + "-s '" + (dir / "key.sec").string() + "' -m '" +
                     (dir / "payload").string() + "' -x '" + (dir / "payload.minisig").string() + "' -t '" + comment +
                     "'");
        return test::read_file(dir / "payload.minisig");
    }
};

// The update feature on the fake platform against the loopback double, with a key of its own.
class UpdateFixture : public ::testing::Test {
protected:
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    testing::ServiceDouble service;
    test::TempDir dir;
    TestKey key{dir / "keys"};
    std::shared_ptr<UpdateService> status = std::make_shared<UpdateService>();
    std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
    std::shared_ptr<UpdateConfig> config = std::make_shared<UpdateConfig>();
    std::optional<std::string> session;
    std::string client = "c0ffee00-1111-4222-8333-444455556666";
    int released = 0;
    std::mutex mutex;
    std::vector<nlohmann::json> events;

    static constexpr const char* kCheckPath = "/api/clipboard/checkupdate/linux-x64/Nimbrel-linux-x64.yml";

    void SetUp() override {
        test::CapturedLog::instance().take();
        config->service_base = service.base();
        config->current_version = "1.4.2";
        config->updater.pubkey = key.setting();
        config->updater.allow_loopback_http = true;
        config->client_id = [this] { return client; };
        config->session_id = [this] { return session; };
        config->install_folder_parent = dir / "data";
        config->installer_args = {"--wait-pid", "4242"};
        config->release_instance = [this] { ++released; };
        app->state().manage<UpdateService>(status);
        app->state().manage<PendingUpdate>(pending);
        app->state().manage<UpdateConfig>(config);
        app->events().listen("update-status", [this](const nlohmann::json& payload) {
            std::lock_guard g(mutex);
            events.push_back(payload);
        });
    }

    // Progress tasks still running would report into this fixture after it is gone.
    void TearDown() override { drain(); }

    // A release description of this version whose installer (served at /dl/<version>) is signed.
    std::string offer(const std::string& version, const std::string& installer, bool content_length = true,
                      const std::string& notes = "Fixes") {
        const std::string path = "/dl/nimbrel-" + version + ".run";
        service.serve_artifact(path, installer, content_length);
        auto release = nlohmann::json{{"version", version},
                                      {"notes", notes},
                                      {"pub_date", "2026-12-01T00:00:00Z"},
                                      {"url", service.base() + path},
                                      {"signature", b64(key.sign(installer))}};
        service.program("GET", kCheckPath, {{{"status", 200}, {"body", release.dump()}}});
        return path;
    }
    void answer_check(int status_code, const std::string& body = "") {
        service.program("GET", kCheckPath, {{{"status", status_code}, {"body", body}}});
    }
    UpdateStatus now() { return status->status.snapshot(); }
    std::vector<std::string> log_lines() { return test::CapturedLog::instance().take(); }
    static bool has_line(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Waits for the progress tasks the download spawned.
    void drain() {
        app->workers().wait_idle();
    }
    std::vector<nlohmann::json> take_events() {
        drain();
        std::lock_guard g(mutex);
        return std::exchange(events, {});
    }
};

}  // namespace nimbrel::update
