// Download and verification of a 100 MB installer from the loopback service double, as the
// About tab's Download does: the time, the process's peak memory and the number of
// "update-status" events sent (one per received chunk plus the start and the end). The release
// is signed with a key made by the minisign tool for this run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/base64.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/run_command.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"
#include "update/update_flow.hpp"

namespace {

using namespace nimbrel;

constexpr std::size_t kInstallerBytes = 100u * 1024u * 1024u;

std::string b64(const std::string& text) {
    return base::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void run(const std::string& command) {
    const auto out = test::run_command(command + " </dev/null 2>&1");
    if (out.find("\n<exit ") != std::string::npos) throw std::runtime_error(command + ": " + out);
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_DownloadAndVerify100MB(benchmark::State& state) {
    test::TempDir dir;
    const auto file = dir.path() / "installer.run";
    {
        std::mt19937_64 rng(7);
        std::ofstream out(file, std::ios::binary);
        std::vector<std::uint64_t> block(8192);
        for (std::size_t written = 0; written < kInstallerBytes; written += block.size() * 8) {
            for (auto& v : block) v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const std::string key_pub = (dir.path() / "key.pub").string(), key_sec = (dir.path() / "key.sec").string();
    run(std::string(NIMBREL_MINISIGN) + " -G -W -f -p " + key_pub + " -s " + key_sec);
    run(std::string(NIMBREL_MINISIGN) + " -S -s " + key_sec + " -m " + file.string() + " -x " + file.string() + ".minisig");
    const std::string signature = test::read_file(file.string() + ".minisig");

    testing::ServiceDouble service;
    service.serve_artifact_file("/dl/big.run", file.string());
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    auto status = std::make_shared<update::UpdateService>();
    auto pending = std::make_shared<update::PendingUpdate>();
    auto config = std::make_shared<update::UpdateConfig>();
    config->service_base = service.base();
    config->current_version = "1.0.0";
    config->updater.pubkey = b64(test::read_file(key_pub));
    config->updater.allow_loopback_http = true;
    app->state().manage<update::UpdateService>(status);
    app->state().manage<update::PendingUpdate>(pending);
    app->state().manage<update::UpdateConfig>(config);
    std::atomic<std::uint64_t> events{0};
    app->events().listen("update-status", [&](const nlohmann::json&) { ++events; });
    const auto release = nlohmann::json{{"version", "2.0.0"}, {"url", service.base() + "/dl/big.run"},
                                        {"signature", b64(signature)}};
    service.program("GET", "/api/clipboard/checkupdate/linux-x64/Nimbrel-linux-x64.yml",
                    {{{"status", 200}, {"body", release.dump()}}});
    if (!update::check_for_updates(*app).has_value()) throw std::runtime_error("check failed");

    const long rss_before = peak_rss_kib();
    std::uint64_t sent = 0;
    for (auto _ : state) {
        status->status.lock()->downloaded = false;
        *pending->installer.lock() = std::nullopt;
        events = 0;
        auto downloaded = update::download_pending_update(*app);
        app->workers().wait_idle();
        if (!downloaded) state.SkipWithError(downloaded.error().c_str());
        sent = events.load();
    }
    state.counters["events"] = static_cast<double>(sent);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["peak_rss_before_MiB"] = static_cast<double>(rss_before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_DownloadAndVerify100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
