// The panel's list load as the page sees it: the get_clips command through the dispatcher, the
// answer serialised as the bridge sends it, for a history of 1,000 clips. Reports the answer's
// size. The clips follow a desktop mix: mostly short texts and links, some code and documents of
// a few kilobytes, one long log of 200 kB, a tenth pictures (whose bytes stay out of the list).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <random>
#include <string>

#include "app/command_table.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_store.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"

namespace {

using namespace nimbrel;

std::string words(std::mt19937_64& rng, std::size_t bytes) {
    static const char* kWords[] = {"clip", "panel", "the", "history", "paste", "review", "budget", "https",
                                   "deploy", "const", "return", "meeting", "notes", "and", "of", "to"};
    std::string out;
    while (out.size() < bytes) {
        out += kWords[rng() % 16];
        out += (rng() % 12 == 0) ? "\n" : " ";
    }
    return out;
}

struct Fixture {
    std::filesystem::path dir;
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-panel-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        auto db = std::make_shared<clipboard::DbState>(clipboard::open_database(dir / "nimbrel.db", fake.clock),
                                                       fake.clock);
        app->state().manage(db);
        std::mt19937_64 rng(11);
        for (int i = 0; i < 1000; ++i) {
            clipboard::ClipContent content;
            auto kind = rng() % 100;
            if (kind < 10) {
                std::vector<std::uint8_t> png(40000 + rng() % 400000, static_cast<std::uint8_t>(i));
                content = {clipboard::ClipContent::Image{png}, {{"image/png", png}}};
            } else if (kind < 75) {
                content = {clipboard::ClipContent::Text{words(rng, 20 + rng() % 180) + std::to_string(i)}, {}};
            } else if (kind < 85) {
                content = {clipboard::ClipContent::Text{"https://example.com/docs/" + std::to_string(i) + "?q=" +
                                                        std::to_string(rng())},
                           {}};
            } else if (i == 500) {
                content = {clipboard::ClipContent::Text{words(rng, 200'000)}, {}};
            } else {
                content = {clipboard::ClipContent::Text{words(rng, 1000 + rng() % 7000) + std::to_string(i)}, {}};
            }
            clipboard::insert_clip(*db, clipboard::new_clip_record(std::move(content), "firefox"));
            fake.clock->advance(std::chrono::seconds(1));
        }
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // One page call, answered as JSON text the way the bridge receives it.
    std::string get_clips() {
        std::promise<std::string> answer;
        auto future = answer.get_future();
        framework::Invocation inv;
        inv.command = "get_clips";
        inv.args = {{"limit", 1000}, {"offset", 0}};
        inv.window_label = "main";
        inv.app = app;
        inv.reply = framework::Reply::with_text_sender([&answer](bool, std::string text) { answer.set_value(std::move(text)); });
        app::invoke_handler(std::move(inv));
        return future.get();
    }
};

void BM_GetClipsAnswer(benchmark::State& state) {
    static Fixture fixture;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = fixture.get_clips();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetClipsAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
