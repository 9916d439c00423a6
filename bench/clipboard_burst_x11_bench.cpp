// A burst of 2,000 clipboard changes under a real X server (DISPLAY must be set): another client
// takes the clipboard with a new text every `spacing` ms while the program's capture path runs.
// Not a speed figure: the counters tell what became of the changes.
//   recorded     distinct burst texts stored (changes closer than a read are rightly coalesced)
//   final        1 when the last text of the burst was stored (it must always be)
//   duplicates   a burst text read for a second change (dedup hits and extra uses)
//   wrong_empty  changes committed as "clipboard is empty" although an owner held the clipboard
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>

#include "platform/linux/x11_clipboard_owner.hpp"
#include "support/capture_pipeline.hpp"
#include "support/wait_until.hpp"

namespace {

using namespace nimbrel;
using namespace nimbrel::platform::linux_backend;

constexpr int kChanges = 2000;

std::int64_t scalar(clipboard::DbState& db, const std::string& sql, const std::string& bind) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), sql);
    st.bind(1, bind);
    return st.executeStep() ? st.getColumn(0).getInt64() : 0;
}

void BM_ClipboardBurst(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display");
        return;
    }
    static bench::CapturePipeline pipeline;
    static int run = 0;
    const auto spacing = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        const std::string prefix = "burst " + std::to_string(++run) + " change ";
        pipeline.clear_history();
        // Let the monitor take the starting content before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto& verdicts = bench::VerdictLog::instance();
        verdicts.reset();
        X11ClipboardOwner owner;
        const auto start = std::chrono::steady_clock::now();
        std::string last;
        for (int i = 0; i < kChanges; ++i) {
            last = prefix + std::to_string(i);
            (void)owner.publish({OfferedTarget{"UTF8_STRING", "UTF8_STRING",
                                               std::make_shared<const std::vector<std::uint8_t>>(last.begin(), last.end())}});
            if (spacing.count() > 0) std::this_thread::sleep_for(spacing);
        }
        const double burst_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Settled: the last text stored, or nothing new for two seconds.
        auto& db = pipeline.db();
        auto stored_last = [&] {
            pipeline.settle();
            return scalar(db, "SELECT COUNT(*) FROM clips WHERE text_content = ?", last) > 0;
        };
        bench::wait_until(stored_last, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        pipeline.settle();
        const std::string like = prefix + "%";
        state.counters["recorded"] = static_cast<double>(
            scalar(db, "SELECT COUNT(*) FROM clips WHERE text_content LIKE ?", like));
        state.counters["final"] = stored_last() ? 1 : 0;
        state.counters["duplicates"] = static_cast<double>(
            verdicts.dedup.load() +
            scalar(db, "SELECT COALESCE(SUM(use_count - 1), 0) FROM clips WHERE text_content LIKE ?", like));
        state.counters["wrong_empty"] = verdicts.empty.load();
        state.counters["burst_s"] = burst_seconds;
    }
}
BENCHMARK(BM_ClipboardBurst)->Arg(0)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
