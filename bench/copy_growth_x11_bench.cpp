// Memory over many copies: another application (xclip) copies 10,000 times, in turn a text, an
// HTML fragment and a PNG picture, each different; the program records each one (its page hears
// "clipboard-changed") before the next. The proportional set size (PSS) of the program's process
// tree is sampled every 500 copies and once more after the copies, when the program is idle
// again. The history keeps its default size, so old clips are pruned as new ones come.
//
// Runs the test build of the program (build/nimbrel, or $NIMBREL_BIN) in a private home; needs
// the test build, xclip and a display with a session bus, as the GUI tests do. It takes a while
// (some minutes): NIMBREL_BENCH_COPIES sets another count.
//   scripts/desktop-session build-test/bench/copy_growth_x11_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_program.hpp"
#include "support/tree_memory.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using nimbrel::bench::PrivateProgram;
using nimbrel::bench::TreeMemory;
using nimbrel::bench::wait_until;

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A small RGB picture that differs with each seed: bands of colour and a moving square.
std::string png_picture(int seed, int width = 160, int height = 120) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>((width * 3 + 1) * height));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            bool square = x >= seed % (width - 20) && x < seed % (width - 20) + 20 && y >= 40 && y < 60;
            raw.push_back(static_cast<char>(square ? 255 : (x * 3 + seed) & 0xff));
            raw.push_back(static_cast<char>(square ? 255 : (y * 5 + seed * 7) & 0xff));
            raw.push_back(static_cast<char>(square ? 255 : (seed * 13) & 0xff));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

// The content of copy number i: a text, an HTML fragment (without a text target, as some
// browsers offer it) or a picture.
std::pair<std::string, std::string> content(int i) {
    static const std::array<const char*, 8> words = {"clip", "budget", "deploy", "notes", "paste", "review", "query", "draft"};
    std::string text;
    for (int w = 0; w < 6 + i % 40; ++w) text += std::string(words[static_cast<std::size_t>((i + w) % 8)]) + ' ';
    text += std::to_string(i);
    switch (i % 3) {
        case 0: return {"UTF8_STRING", text};
        case 1: return {"text/html", "<p>Copied <b>" + text + "</b> from <a href=\"https://example.com/" +
                                         std::to_string(i) + "\">a page</a></p>"};
        default: return {"image/png", png_picture(i)};
    }
}

// xclip owning the clipboard with the content until another owner takes it; -quiet keeps it in
// the foreground, so it ends (and is reaped here) when the next copy takes its place.
pid_t start_xclip(const std::string& type, const std::string& data) {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xclip";
    std::string quiet = "-quiet", sel = "-selection", clip = "clipboard", t = "-t", ty = type, in = "-i";
    char* argv[] = {program.data(), quiet.data(), sel.data(), clip.data(), t.data(), ty.data(), in.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    std::size_t written = 0;
    while (pid != 0 && written < data.size()) {
        ssize_t n = ::write(fds[1], data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return pid;
}

std::optional<Json> in_panel(const PrivateProgram& program, const std::string& body) {
    auto answer = program.control({{"op", "eval"}, {"label", "main"}, {"script", body}});
    if (!answer || !answer->value("ok", false)) return std::nullopt;
    return (*answer)["value"];
}

constexpr const char* kListen = R"JS(
  if (!window.__benchCopies) {
    window.__benchCopies = { count: 0 };
    await window.__NIMBREL__.event.listen('clipboard-changed', () => { window.__benchCopies.count++; });
  }
  return window.__benchCopies.count;
)JS";

constexpr const char* kCount = "return window.__benchCopies.count;";

void report(const char* when, int copies, const TreeMemory& m) {
    std::fprintf(stderr, "%s copies=%d total=%.1f program=%.1f web=%.1f network=%.1f other=%.1f MiB\n", when, copies,
                 m.total, m.program, m.web, m.network, m.other);
}

void BM_CopyGrowth(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (Xvfb) and a session bus");
        return;
    }
    int copies = 10000;
    if (const char* n = std::getenv("NIMBREL_BENCH_COPIES")) copies = std::max(1, std::atoi(n));
    for (auto _ : state) {
        PrivateProgram program({.tree_name = "growth",
                                .settings = R"({"hotkey":"Shift+CmdOrCtrl+V","tray_only":true})",
                                .quiet = true});
        if (!program.started() ||
            !wait_until([&] { return program.loaded_state().has_value(); }, 30s, 20ms)) {
            state.SkipWithError("the program did not come up (is this a test build?)");
            return;
        }
        auto heard = in_panel(program, kListen);
        if (!heard) {
            state.SkipWithError("cannot listen to the page's events");
            return;
        }
        // Idle as a user's program is: pages loaded, start-up work done.
        std::this_thread::sleep_for(5s);
        TreeMemory start = nimbrel::bench::measure_tree(program.pid());
        report("start", 0, start);

        int recorded = 0;
        int missed = 0;
        std::vector<pid_t> owners;
        auto reap = [&](bool all) {
            for (auto it = owners.begin(); it != owners.end();) {
                if (all) ::kill(*it, SIGTERM);
                if (::waitpid(*it, nullptr, all ? 0 : WNOHANG) != 0) {
                    it = owners.erase(it);
                } else {
                    ++it;
                }
            }
        };
        for (int i = 0; i < copies; ++i) {
            auto [type, data] = content(i);
            pid_t owner = start_xclip(type, data);
            if (owner == 0) {
                state.SkipWithError("cannot start xclip");
                reap(true);
                return;
            }
            owners.push_back(owner);
            int target = recorded + 1;
            bool ok = wait_until(
                [&] {
                    auto c = in_panel(program, kCount);
                    if (!c) return false;
                    recorded = c->get<int>();
                    return recorded >= target;
                },
                10s, 2ms);
            if (!ok) ++missed;
            reap(false);
            if ((i + 1) % 500 == 0) report("during", i + 1, nimbrel::bench::measure_tree(program.pid()));
        }
        reap(true);
        std::this_thread::sleep_for(10s);
        TreeMemory end = nimbrel::bench::measure_tree(program.pid());
        report("idle", copies, end);

        state.counters["copies"] = copies;
        state.counters["missed"] = missed;
        state.counters["start_total_MiB"] = start.total;
        state.counters["idle_total_MiB"] = end.total;
        state.counters["growth_total_MiB"] = end.total - start.total;
        state.counters["growth_program_MiB"] = end.program - start.program;
        state.counters["growth_web_MiB"] = end.web - start.web;
        state.counters["growth_network_MiB"] = end.network - start.network;
    }
}
BENCHMARK(BM_CopyGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
