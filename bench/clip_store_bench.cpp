// Clip store figures on two histories of 100,000 clips, each stored with two raw formats: one of
// text clips only, one where every hundredth clip is a 2-5 MB picture. The histories are built
// once per run in a temporary folder and removed at exit; with NIMBREL_BENCH_DIR set they are kept
// in that folder and reused by later runs.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/uuid.hpp"
#include "base/png_codec.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/timestamp.hpp"
#include "platform/clock.hpp"

// The same file measures the build before the text index (for a before/after pair in one run).
#if __has_include("clipboard/clip_text_index.hpp")
#include "clipboard/clip_text_index.hpp"
#define NIMBREL_BENCH_TEXT_INDEX 1
#else
#define NIMBREL_BENCH_TEXT_INDEX 0
#endif

namespace {

using namespace nimbrel;
using namespace nimbrel::clipboard;

constexpr int kClips = 100'000;
constexpr int kNeedleEvery = 1'000;  // 0.1 % of the clips hold the needle
constexpr int kImageEvery = 100;     // 1 % pictures in the second history
constexpr const char* kNeedle = "zebraneedle";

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

// Text of 20-400 characters from words without the letters of the needle's "z".
std::string random_text(std::mt19937_64& rng) {
    static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
                                   "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
                                   "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "the", "of",
                                   "and", "function", "return", "const", "https://example.org/path", "meeting", "notes"};
    std::uniform_int_distribution<int> length(20, 400);
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    int target = length(rng);
    std::string text;
    while (static_cast<int>(text.size()) < target) {
        if (!text.empty()) text.push_back(' ');
        text += kWords[word(rng)];
    }
    return text;
}

std::vector<std::uint8_t> random_picture(std::mt19937_64& rng, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    std::memcpy(bytes.data(), kSignature, 8);
    return bytes;
}

struct History {
    std::filesystem::path dir;
    std::shared_ptr<DbState> db;
    std::int64_t last_id = 0;
    bool keep = false;

    ~History() {
        db.reset();
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(dir, ec);
    }
};

// Rows as insert_clip writes them, in one transaction.
std::unique_ptr<History> build_history(bool with_pictures) {
    auto history = std::make_unique<History>();
    auto clock = std::make_shared<RealClock>();
    if (const char* keep = std::getenv("NIMBREL_BENCH_DIR"); keep != nullptr && *keep != '\0') {
        history->keep = true;
        history->dir = std::filesystem::path(keep) / (with_pictures ? "pictures" : "text");
        std::filesystem::create_directories(history->dir);
        bool exists = std::filesystem::exists(history->dir / "nimbrel.db");
        history->db = std::make_shared<DbState>(open_database(history->dir / "nimbrel.db", clock), clock);
        if (exists) {
            auto conn = history->db->acquire();
            SQLite::Statement last(conn.db(), "SELECT max(id) FROM clips");
            last.executeStep();
            history->last_id = last.getColumn(0).getInt64();
            if (history->last_id == kClips) return history;
        }
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        history->dir = tmpl;
        history->db = std::make_shared<DbState>(open_database(history->dir / "nimbrel.db", clock), clock);
    }

    std::mt19937_64 rng(with_pictures ? 2 : 1);
    std::uniform_int_distribution<std::size_t> picture_size(2'000'000, 5'000'000);
    auto conn = history->db->acquire();
    SQLite::Transaction tx(conn.db());
    SQLite::Statement clip(conn.db(),
                           "INSERT INTO clips (uuid, device_id, content_type, text_content, image_data, content_hash, "
                           "source_app, created_at, last_used_at, updated_at, use_count, is_pinned) "
                           "VALUES (?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    SQLite::Statement rep(conn.db(), "INSERT INTO clip_representations (clip_id, uti, data) VALUES (?, ?, ?)");
    const std::int64_t start = 1'700'000'000;
    for (int i = 1; i <= kClips; ++i) {
        const std::string time = base::format_timestamp(start + i, static_cast<std::uint32_t>(i % 1000) * 1'000'000u);
        const bool picture = with_pictures && i % kImageEvery == 0;
        std::string text;
        std::vector<std::uint8_t> png;
        if (picture) {
            png = random_picture(rng, picture_size(rng));
        } else {
            text = random_text(rng);
            if (i % kNeedleEvery == kNeedleEvery / 2 + 1) text.insert(text.size() / 2, std::string(" ") + kNeedle + " ");
        }
        clip.bind(1, base::new_uuid_v4());
        clip.bind(2, picture ? "image" : "text");
        if (picture) {
            clip.bind(3);
            clip.bindNoCopy(4, png.data(), static_cast<int>(png.size()));
            clip.bind(5, "image:" + base::sha256_hex(png));
        } else {
            clip.bind(3, text);
            clip.bind(4);
            clip.bind(5, text_content_hash(text));
        }
        clip.bind(6, i % 7 == 0 ? "code" : "firefox");
        clip.bind(7, time);
        clip.bind(8, time);
        clip.bind(9, time);
        clip.bind(10, static_cast<std::int64_t>(1 + i % 5));
        clip.bind(11, i % 5000 == 0 ? 1 : 0);
        clip.executeStep();
        std::int64_t id = clip.getColumn(0).getInt64();
        clip.reset();
        auto add_rep = [&](const char* uti, const void* data, std::size_t size) {
            rep.bind(1, id);
            rep.bind(2, uti);
            rep.bindNoCopy(3, data, static_cast<int>(size));
            rep.exec();
            rep.reset();
        };
        if (picture) {
            add_rep("image/png", png.data(), png.size());
            add_rep("application/x-qt-image", "qt", 2);
        } else {
            std::string html = "<meta charset='utf-8'><p>" + text + "</p>";
            add_rep("text/plain;charset=utf-8", text.data(), text.size());
            add_rep("text/html", html.data(), html.size());
        }
        history->last_id = id;
    }
    tx.commit();
    return history;
}

// The pages of the database's object of the name and of those named after it ("<name>_..."), in MB.
double object_mb(DbState& db, const std::string& name, bool with_named_after) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name = ? OR (? AND name LIKE ? || '\\_%' ESCAPE '\\')");
    st.bind(1, name);
    st.bind(2, with_named_after ? 1 : 0);
    st.bind(3, name);
    st.executeStep();
    return static_cast<double>(st.getColumn(0).getInt64()) / 1e6;
}

History& history(int kind) {
    static std::map<int, std::unique_ptr<History>> built;
    auto& slot = built[kind];
    if (!slot) {
        auto begin = std::chrono::steady_clock::now();
        slot = build_history(kind == 1);
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::fprintf(stderr, "built history %d (%s) in %.1f s, %.0f MB\n", kind, kind == 1 ? "1 % pictures" : "text",
                     secs, static_cast<double>(std::filesystem::file_size(slot->dir / "nimbrel.db")) / 1e6);
#if NIMBREL_BENCH_TEXT_INDEX
        // A history kept from a build without the text index gets it as the program builds it.
        begin = std::chrono::steady_clock::now();
        int batches = 0;
        while (build_text_index_batch(*slot->db, 500)) ++batches;
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (batches > 0) std::fprintf(stderr, "indexed the history's text in %.1f s (%d batches)\n", secs, batches);
        auto conn = slot->db->acquire();
        const double total = static_cast<double>(conn->execAndGet("SELECT sum(pgsize) FROM dbstat").getInt64()) / 1e6;
        std::fprintf(stderr, "text index: %.1f MB of %.1f MB (clips table %.1f MB)\n", object_mb(*slot->db, "clips_text_index", true),
                     total, object_mb(*slot->db, "clips", false));
#endif
    }
    return *slot;
}

const char* history_name(int kind) { return kind == 1 ? "pictures" : "text"; }

void set_list_index(DbState& db, bool present) {
    auto conn = db.acquire();
    if (present) {
        conn->exec("CREATE INDEX IF NOT EXISTS idx_clips_live_order ON clips(is_deleted, is_pinned, last_used_at)");
    } else {
        conn->exec("DROP INDEX IF EXISTS idx_clips_live_order");
    }
}

// Removes what an insert benchmark added, so the histories stay as built.
void drop_after(History& h) {
    auto conn = h.db->acquire();
    conn->exec("DELETE FROM clips WHERE id > " + std::to_string(h.last_id));
}

void BM_InsertTextClip(benchmark::State& state) {
    auto& h = history(static_cast<int>(state.range(0)));
    state.SetLabel(history_name(static_cast<int>(state.range(0))));
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = random_text(rng) + " " + std::to_string(rng());
        ClipContent content{ClipContent::Text{text},
                            {{"text/plain;charset=utf-8", {text.begin(), text.end()}}, {"text/html", {text.begin(), text.end()}}}};
        auto clip = new_clip_record(std::move(content), "firefox");
        state.ResumeTiming();
        benchmark::DoNotOptimize(insert_clip(*h.db, std::move(clip)));
    }
    drop_after(h);
}
BENCHMARK(BM_InsertTextClip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_InsertPictureClip(benchmark::State& state) {
    auto& h = history(static_cast<int>(state.range(0)));
    state.SetLabel(history_name(static_cast<int>(state.range(0))));
    std::mt19937_64 rng(8);
    for (auto _ : state) {
        state.PauseTiming();
        auto png = random_picture(rng, 3'500'000);
        auto clip = new_clip_record({ClipContent::Image{png}, {{"image/png", png}}}, "gimp");
        state.ResumeTiming();
        benchmark::DoNotOptimize(insert_clip(*h.db, std::move(clip)));
    }
    drop_after(h);
}
BENCHMARK(BM_InsertPictureClip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

// Args: history (0 text, 1 with pictures), list index (0 dropped, 1 present).
void BM_GetClips(benchmark::State& state) {
    auto& h = history(static_cast<int>(state.range(0)));
    set_list_index(*h.db, state.range(1) != 0);
    state.SetLabel(std::string(history_name(static_cast<int>(state.range(0)))) + (state.range(1) ? ", index" : ", no index"));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = list_clips(*h.db, 1000, 0);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    if (rows != 1000) state.SkipWithError("expected 1000 clips");
    set_list_index(*h.db, true);
}
BENCHMARK(BM_GetClips)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Args: history, list index, parts of the id range scanned at once (0: automatic, 1: one statement).
void BM_SearchClips(benchmark::State& state) {
    auto& h = history(static_cast<int>(state.range(0)));
    set_list_index(*h.db, state.range(1) != 0);
    const auto parts = static_cast<unsigned>(state.range(2));
    state.SetLabel(std::string(history_name(static_cast<int>(state.range(0)))) + (state.range(1) ? ", index" : ", no index") +
                   (parts == 1 ? ", one statement" : ", split"));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = search_clips(*h.db, kNeedle, 1000, parts);
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    if (rows != static_cast<std::size_t>(kClips / kNeedleEvery)) state.SkipWithError("unexpected number of matches");
    state.counters["matches"] = static_cast<double>(rows);
    set_list_index(*h.db, true);
}
BENCHMARK(BM_SearchClips)->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// What a search box sees: every prefix typed on the way to a rare word, common and rare words
// and phrases, texts found nowhere, one and two characters, LIKE's special characters, emoji and
// accents, in any case. Each query runs `kMixRounds` times; the counters are the percentiles of
// all runs (the process's CPUs split the scans: run it under `taskset -c 2,3` for two cores).
// Every answer is first checked against one plain LIKE statement over the whole table.
const std::vector<std::string>& search_mix() {
    static const std::vector<std::string> queries = {
        "z", "ze", "zeb", "zebr", "zebra", "zebran", "zebrane", "zebranee", "zebraneed", "zebraneedl", "zebraneedle",
        "ZEBRANEEDLE", "needle", "m", "me", "mee", "meet", "meeting", "meeting notes", "Meeting Notes", "the", "alpha",
        "alpha bravo", "bravo charlie delta", "https://example.org/path", "example.org", "xylophone", "qqqq", "q", "%",
        "_", "\\", "50%", "😀", "😀😀😀", "é", "café", "kilo lima mike november",
    };
    return queries;
}
constexpr int kMixRounds = 5;

std::vector<ClipSummary> plain_search(DbState& db, const std::string& query, std::int64_t limit) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "SELECT id FROM clips NOT INDEXED WHERE text_content LIKE ? ESCAPE '\\' AND is_deleted = 0 "
                                    "ORDER BY is_pinned DESC, last_used_at DESC LIMIT ?");
    st.bind(1, like_pattern(query));
    st.bind(2, limit);
    std::vector<ClipSummary> out;
    while (st.executeStep()) {
        ClipSummary s;
        s.id = st.getColumn(0).getInt64();
        out.push_back(s);
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void search_latency(benchmark::State& state, const std::vector<std::string>& queries, int rounds) {
    auto& h = history(static_cast<int>(state.range(0)));
    state.SetLabel(history_name(static_cast<int>(state.range(0))));
    for (const auto& q : queries) {
        auto found = search_clips(*h.db, q, 1000, 0);
        auto expected = plain_search(*h.db, q, 1000);
        bool same = found.size() == expected.size();
        for (std::size_t i = 0; same && i < found.size(); ++i) same = found[i].id == expected[i].id;
        if (!same) return state.SkipWithError(("not LIKE's answer for '" + q + "'").c_str());
    }
    // Wall time, and the processor time of all the process's threads: on a shared machine the
    // wall time also holds the waits for a processor, the processor time far less so.
    auto cpu_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    std::vector<double> samples, cpu_samples;
    std::map<std::string, double> worst;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto& q : queries) {
                const double cpu_begin = cpu_ms();
                auto begin = std::chrono::steady_clock::now();
                auto found = search_clips(*h.db, q, 1000, 0);
                benchmark::DoNotOptimize(found);
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                samples.push_back(ms);
                cpu_samples.push_back(cpu_ms() - cpu_begin);
                worst[q] = std::max(worst[q], ms);
            }
        }
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["max_ms"] = percentile(samples, 1.0);
    state.counters["cpu_p50_ms"] = percentile(cpu_samples, 0.5);
    state.counters["cpu_p95_ms"] = percentile(cpu_samples, 0.95);
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [q, ms] : worst) slowest.emplace_back(ms, q);
    std::sort(slowest.rbegin(), slowest.rend());
    std::fprintf(stderr, "slowest queries (%s):", history_name(static_cast<int>(state.range(0))));
    for (std::size_t i = 0; i < std::min<std::size_t>(6, slowest.size()); ++i) {
        std::fprintf(stderr, " '%s' %.1f ms;", slowest[i].second.c_str(), slowest[i].first);
    }
    std::fprintf(stderr, "\n");
}
void BM_SearchQueryMix(benchmark::State& state) { search_latency(state, search_mix(), kMixRounds); }
BENCHMARK(BM_SearchQueryMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One rare word (0.1 % of the clips hold it), searched 100 times: the figure of a search for
// something copied once, long ago.
void BM_SearchRareWord(benchmark::State& state) { search_latency(state, {kNeedle}, 100); }
BENCHMARK(BM_SearchRareWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A 4K frame that looks like a desktop: flat panels, a gradient and lines of "text".
std::vector<std::uint8_t> screen_frame(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            if (y < 40) {  // title bar
                p[0] = 40; p[1] = 44; p[2] = 52;
            } else if (x < 300) {  // side panel with a gradient
                p[0] = static_cast<std::uint8_t>(60 + y * 100 / h); p[1] = 70; p[2] = static_cast<std::uint8_t>(90 + x / 6);
            } else {  // page: white with dark glyph-like runs on text lines
                bool text_line = (y / 24) % 2 == 0 && (y % 24) > 6 && (y % 24) < 20;
                bool ink = text_line && (rng() % 5 == 0);
                std::uint8_t v = ink ? 30 : 250;
                p[0] = p[1] = p[2] = v;
            }
            p[3] = 255;
        }
    }
    return px;
}

using PngEncoder = std::optional<std::vector<std::uint8_t>> (*)(std::uint32_t, std::uint32_t,
                                                                std::span<const std::uint8_t>);

// Encodes the 4K frame with the encoder; reports the PNG's size.
void encode_4k_frame(benchmark::State& state, PngEncoder encode) {
    const std::uint32_t w = 3840, h = 2160;
    auto frame = screen_frame(w, h);
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = encode(w, h, frame);
        size = png ? png->size() : 0;
        benchmark::DoNotOptimize(png);
    }
    if (size == 0) state.SkipWithError("encode failed");
    state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_EncodeRgbaPng4K(benchmark::State& state) { encode_4k_frame(state, base::encode_rgba_png); }
BENCHMARK(BM_EncodeRgbaPng4K)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The screen-grab variant without row filters, for comparison.
void BM_EncodeRgbaPng4KUnfiltered(benchmark::State& state) {
    encode_4k_frame(state, base::encode_rgba_png_unfiltered);
}
BENCHMARK(BM_EncodeRgbaPng4KUnfiltered)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
