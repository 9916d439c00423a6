// Sync costs: the key derivation of a password, and a round that pushes 1,000 clips or pulls
// 1,000 clips against the loopback service double (time, and the process's peak memory during
// the round as the kernel counts it).
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>

#include <fstream>
#include <string>

#include "account/auth_manager.hpp"
#include "account/session_protection.hpp"
#include "settings/settings.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "platform/linux/linux_clock.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync_round.hpp"

namespace {

using namespace nimbrel;

class FixedKey final : public account::SessionKeyStore {
public:
    base::Result<account::SessionKey> key(bool) override { return account::SessionKey{}; }
};

// The kernel's peak resident size of this process, reset by reset_peak().
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Side {
    test::TempDir dir;
    std::shared_ptr<platform::Clock> clock = std::make_shared<platform::linux_backend::LinuxClock>();
    std::shared_ptr<clipboard::DbState> db;
    account::AuthManager auth;
    settings::SettingsState settings{settings::default_settings()};
    sync::SyncManager manager;

    Side(const testing::ServiceDouble& service, const std::string& session) {
        db = std::make_shared<clipboard::DbState>(clipboard::open_database(dir.path() / "nimbrel.db", clock), clock);
        sync::open_sync_state(*db);
        auth.service_base = service.base();
        auth.protector = std::make_shared<account::SessionProtector>(std::make_shared<FixedKey>());
        *auth.session.lock() = account::AuthSession{session, "acct-bench", "", "", ""};
        settings.lock()->sync_enabled = true;
        settings.lock()->max_clips = 5000;
        manager.api_base = service.base();
        sync::install_keys(manager, sync::derive_sync_keys("bench password", "acct-bench"));
    }
    void fill(int count) {
        for (int i = 0; i < count; ++i) {
            clipboard::NewClip c;
            c.text_content = "clip number " + std::to_string(i) + " " + std::string(40 + (i * 31) % 400, 'x');
            c.content_hash = clipboard::text_content_hash(*c.text_content);
            c.source_app = "gedit";
            clipboard::insert_clip(*db, std::move(c));
        }
    }
    void exec(const std::string& sql) {
        auto conn = db->acquire();
        conn->exec(sql);
    }
    base::Result<sync::SyncResult> round() { return sync::run_sync_exclusive(manager, *db, auth, settings); }
};

void BM_DeriveSyncKeys(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sync::derive_sync_keys("correct horse battery staple", "pelta-7f3a"));
}
BENCHMARK(BM_DeriveSyncKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

void report(benchmark::State& state, long before, long peak) {
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    state.counters["peak_over_start_kib"] = static_cast<double>(peak - before);
}

void BM_RoundPush1000(benchmark::State& state) {
    testing::ServiceDouble service;
    service.add_session("bench-a", "acct-bench", "", "");
    Side a(service, "bench-a");
    a.fill(1000);
    if (!a.round().has_value()) return state.SkipWithError("first round failed");
    long before = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.exec("DELETE FROM sync_state WHERE key = 'last_push_cursor'");
        before = rss_kib();
        reset_peak();
        state.ResumeTiming();
        auto r = a.round();
        if (!r || r->pushed != 1000) {
            return state.SkipWithError(("round: " + (r ? std::string() : r.error())).c_str());
        }
        peak = std::max(peak, peak_kib());
    }
    report(state, before, peak);
}
BENCHMARK(BM_RoundPush1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RoundPull1000(benchmark::State& state) {
    testing::ServiceDouble service;
    service.add_session("bench-a", "acct-bench", "", "");
    service.add_session("bench-b", "acct-bench", "", "");
    Side a(service, "bench-a");
    a.fill(1000);
    if (!a.round().has_value()) return state.SkipWithError("push failed");
    Side b(service, "bench-b");
    if (!b.round().has_value()) return state.SkipWithError("first pull failed");
    long before = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.exec("DELETE FROM clips");
        b.exec("DELETE FROM sync_state WHERE key = 'last_sync_cursor'");
        before = rss_kib();
        reset_peak();
        state.ResumeTiming();
        auto r = b.round();
        if (!r || r->pulled != 1000) {
            return state.SkipWithError(("round: " + (r ? std::string() : r.error())).c_str());
        }
        peak = std::max(peak, peak_kib());
    }
    report(state, before, peak);
}
BENCHMARK(BM_RoundPull1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
