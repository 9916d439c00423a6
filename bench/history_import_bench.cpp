// Import of an export document of 50,000 clips (text of 20-400 characters, every hundredth a small
// picture) into an empty history in a temporary folder on disk, as the page's Import JSON does:
// the import as it stores now (batched transactions), and, for comparison, the former way of
// storing it, a look-up and a transaction of its own for every item.
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/png_codec.hpp"
#include "base/base64.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/history_export.hpp"
#include "clipboard/history_import.hpp"
#include "platform/clock.hpp"

namespace {

using namespace nimbrel;
using namespace nimbrel::clipboard;

class RealClock final : public platform::Clock {
public:
    std::int64_t now_micros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

std::string make_document(int clips) {
    static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                   "the",   "of",    "and",     "const", "meeting", "notes", "https://example.org/x"};
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> length(20, 400);
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    std::vector<ClipExportDto> items;
    items.reserve(static_cast<std::size_t>(clips));
    for (int i = 0; i < clips; ++i) {
        ClipExportDto dto;
        dto.id = i + 1;
        dto.created_at = dto.last_used_at = "2026-01-01T00:00:00.000+00:00";
        dto.use_count = 1;
        if (i % 100 == 99) {
            std::vector<std::uint8_t> rgba(16 * 16 * 4, 0xFF);
            for (int b = 0; b < 4; ++b) rgba[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
            dto.content_type = "image";
            dto.image_data_b64 = base::base64_encode(*base::encode_rgba_png(16, 16, rgba));
        } else {
            dto.content_type = "text";
            std::string text = std::to_string(i);
            const int target = length(rng);
            while (static_cast<int>(text.size()) < target) text += std::string(" ") + kWords[word(rng)];
            dto.text_content = std::move(text);
        }
        items.push_back(std::move(dto));
    }
    return export_document(items);
}

struct TempDb {
    std::filesystem::path dir;
    std::shared_ptr<DbState> db;
    TempDb() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-import-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        auto clock = std::make_shared<RealClock>();
        db = std::make_shared<DbState>(open_database(dir / "nimbrel.db", clock), clock);
    }
    ~TempDb() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ImportBatched(benchmark::State& state) {
    const auto document = make_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        {
            TempDb t;
            state.ResumeTiming();
            auto result = import_history_document(*t.db, document);
            state.PauseTiming();
            if (result.added != state.range(0)) {
                state.SkipWithError("not every clip was added");
                break;
            }
        }
        state.ResumeTiming();
    }
    state.counters["clips/s"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportBatched)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The former storing: every item looked up (with the former query, which SQLite answered from the
// list-order index by scanning every live clip) and inserted in a transaction of its own.
bool former_lookup(DbState& db, const std::string& hash) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT id FROM clips WHERE content_hash = ? AND is_deleted = 0 LIMIT 1");
    st.bind(1, hash);
    return st.executeStep();
}

void BM_ImportOneTransactionPerItem(benchmark::State& state) {
    const auto items = parse_export_document(make_document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        {
            TempDb t;
            state.ResumeTiming();
            std::int64_t added = 0;
            for (const auto& item : items) {
                auto clip = import_clip_item(item);
                if (!clip || former_lookup(*t.db, clip->content_hash)) continue;
                insert_clip(*t.db, std::move(*clip));
                ++added;
            }
            state.PauseTiming();
            if (added != state.range(0)) {
                state.SkipWithError("not every clip was added");
                break;
            }
        }
        state.ResumeTiming();
    }
    state.counters["clips/s"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportOneTransactionPerItem)->Arg(2'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
