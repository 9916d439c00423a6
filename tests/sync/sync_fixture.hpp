#pragma once
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "account/auth_manager.hpp"
#include "account/session_protection.hpp"
#include "app/command_table.hpp"
#include "base/identity.hpp"
#include "framework/invocation.hpp"
#include "settings/settings.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/captured_log.hpp"
#include "support/result_text.hpp"
#include "support/service_double.hpp"
#include "support/sync_double.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync_commands.hpp"
#include "sync/sync_manager.hpp"
#include "sync/sync_round.hpp"

namespace nimbrel::sync::test {

class NoKeyring final : public account::SessionKeyStore {
public:
    base::Result<account::SessionKey> key(bool) override {
        account::SessionKey k{};
        k.fill(3);
        return k;
    }
};

struct Answer {
    bool ok = false;
    nlohmann::json value;
};

// One installation of the program: its own data folder, database, account, settings and sync
// state, on the fake platform, talking to the shared double.
struct Device {
    nimbrel::test::TempDir home;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<clipboard::DbState> db;
    std::shared_ptr<account::AuthManager> auth = std::make_shared<account::AuthManager>();
    std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(settings::default_settings());
    std::shared_ptr<SyncManager> manager = std::make_shared<SyncManager>();
    // The fake platform's keyring.
    std::shared_ptr<platform::fake::FakeCredentialStore> credentials = fake.credentials;

    Device(const testing::ServiceDouble& service, const std::string& session_id, const std::string& pelta_id) {
        fake.env->set("XDG_DATA_HOME", home.path().string());
        std::filesystem::create_directories(data_dir());
        db = std::make_shared<clipboard::DbState>(clipboard::open_database(data_dir() / "nimbrel.db", fake.clock),
                                                  fake.clock);
        open_sync_state(*db);
        auth->data_dir = data_dir();
        auth->service_base = service.base();
        auth->protector = std::make_shared<account::SessionProtector>(std::make_shared<NoKeyring>());
        auth->clock = fake.clock;
        if (!session_id.empty()) *auth->session.lock() = account::AuthSession{session_id, pelta_id, "a@b.c", "A", "google"};
        manager->api_base = service.base();
        manager->credentials = credentials;
        *manager->account.lock() = pelta_id;
        app->state().manage<clipboard::DbState>(db);
        app->state().manage<account::AuthManager>(auth);
        app->state().manage<settings::SettingsState>(settings);
        app->state().manage<SyncManager>(manager);
    }
    std::filesystem::path data_dir() const { return home.path() / "com.tarnwick.nimbrel"; }

    // The sync passwords in the keyring, by user ("sync-password:<pelta_id>").
    std::map<std::string, std::string> passwords() const {
        std::map<std::string, std::string> out;
        for (const auto& stored : credentials->stored()) {
            const auto& attributes = stored.entry.attributes;
            const std::pair<std::string, std::string> ours("service", base::kIdentifier);
            auto service = std::find(attributes.begin(), attributes.end(), ours);
            auto user =
                std::find_if(attributes.begin(), attributes.end(), [](const auto& a) { return a.first == "username"; });
            if (service != attributes.end() && user != attributes.end()) out[user->second] = stored.secret;
        }
        return out;
    }

    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        framework::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.window_label = "settings";
        inv.app = app;
        inv.reply = framework::Reply([promise](bool ok, nlohmann::json v) { promise->set_value(Answer{ok, std::move(v)}); });
        EXPECT_TRUE(app::invoke_handler(std::move(inv))) << command;
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return future.get();
    }
    base::Result<SyncResult> round() { return run_sync_exclusive(*manager, *db, *auth, *settings); }
    void enable(bool on = true) { settings->lock()->sync_enabled = on; }
    bool has_crypto() { return has_keys(*manager); }

    // A captured-like clip: the clip store's own hash, uuid and times.
    std::int64_t add_text(const std::string& text, clipboard::ContentType type = clipboard::ContentType::Text) {
        clipboard::NewClip c;
        c.content_type = type;
        c.text_content = text;
        if (type == clipboard::ContentType::Html) {
            c.content_hash = base::sha256_hex("html:" + std::string("<b>") + text + "</b>");
        } else if (type == clipboard::ContentType::Image) {
            c.text_content.reset();
            c.image_data = std::vector<std::uint8_t>{1, 2, 3};
            c.content_hash = base::sha256_hex("image:" + text);
        } else {
            c.content_hash = clipboard::text_content_hash(text);
        }
        fake.clock->advance(std::chrono::milliseconds(10));
        return clipboard::insert_clip(*db, std::move(c)).id;
    }
    std::optional<std::string> state(const std::string& key) { return sync_state_get(*db, key); }
    // Live rows' texts, in id order.
    std::vector<std::string> live_texts() {
        std::vector<std::string> out;
        auto conn = db->acquire();
        SQLite::Statement st(conn.db(), "SELECT coalesce(text_content, '') FROM clips WHERE is_deleted = 0 ORDER BY id");
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    }
    std::int64_t count(const std::string& where) {
        auto conn = db->acquire();
        SQLite::Statement st(conn.db(), "SELECT count(*) FROM clips WHERE " + where);
        st.executeStep();
        return st.getColumn(0).getInt64();
    }
};

inline constexpr const char* kAccount = "acct-42";

struct SyncFixture : ::testing::Test {
    testing::ServiceDouble service;

    void SetUp() override {
        nimbrel::test::CapturedLog::instance().take();
        service.add_session("sess-a", kAccount, "a@b.c", "A");
        service.add_session("sess-b", kAccount, "a@b.c", "A");
    }
    std::unique_ptr<Device> device(const std::string& session = "sess-a", const std::string& pelta = kAccount) {
        return std::make_unique<Device>(service, session, pelta);
    }
    static std::vector<std::string> log_lines(const std::string& containing) {
        std::vector<std::string> out;
        for (auto& l : nimbrel::test::CapturedLog::instance().take()) {
            if (l.find(containing) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    // Requests of the sync service's paths.
    std::size_t sync_requests() {
        std::size_t n = 0;
        for (auto& r : service.log()) {
            if (r["path"].get<std::string>().find("/api/nimbrel/") != std::string::npos) ++n;
        }
        return n;
    }
};

}  // namespace nimbrel::sync::test
