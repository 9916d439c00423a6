// Text recognition of screenshot-sized pictures: a 1920x1080 one and a 3840x2160 one (the same
// layout at twice the scale, as a HiDPI screen shows it), each the first time (the engine loads
// its data) and later (an engine of the pool is reused), and the resident memory that the loaded
// engine adds. The pictures are drawn with ImageMagick: a light window with columns of labels and
// a dark side panel with light text.
//
// A huge picture (8192x8192, the screenshot tiled) shows what recognition costs at its limits:
// run it alone (--benchmark_filter=Huge) so that its peak resident memory is its own.
//
// The recognition runs under the program's own OpenMP limit (ocr/thread_limit.hpp), set before
// the first benchmark. With OMP_THREAD_LIMIT in the environment that limit applies instead: run
// once with OMP_THREAD_LIMIT=1 to compare the two ways of limiting the library.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"
#include "ocr/thread_limit.hpp"

namespace {

using nimbrel::ocr::TesseractRecognizer;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The Base64 of a drawn screenshot at the scale (1 or 2).
const std::string& picture(int scale) {
    static std::string cache[3];
    auto& b64 = cache[scale];
    if (!b64.empty()) return b64;
    std::ostringstream cmd;
    cmd << "convert -size " << 1920 * scale << "x" << 1080 * scale << " xc:'#f4f4f4' -font DejaVu-Sans -fill '#202020'";
    const char* words[] = {"Quarterly", "report", "draft", "Settings", "General", "Appearance", "Language", "History",
                           "Background", "Mode", "Launch", "at", "Login", "Clipboard", "Shortcuts", "Translation"};
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 30; ++row) {
            std::string text;
            for (int w = 0; w < 5; ++w) text += std::string(words[(row * 7 + col * 3 + w * 5) % 16]) + " ";
            cmd << " -pointsize " << 14 * scale << " -draw \"text " << (40 + col * 420) * scale << "," << (40 + row * 34) * scale
                << " '" << text << "'\"";
        }
    }
    cmd << " -fill '#1e1e24' -draw 'rectangle " << 1320 * scale << ",0 " << 1920 * scale << "," << 1080 * scale << "'"
        << " -fill '#dcdcdc'";
    for (int row = 0; row < 30; ++row) {
        cmd << " -pointsize " << 14 * scale << " -draw \"text " << 1350 * scale << "," << (40 + row * 34) * scale
            << " 'Dark panel line " << row << " Meeting notes'\"";
    }
    const std::string path = "/tmp/nimbrel-ocr-bench-" + std::to_string(scale) + ".png";
    cmd << " " << path;
    if (std::system(cmd.str().c_str()) != 0) return b64;
    const auto bytes = read_all(path);
    std::remove(path.c_str());
    b64 = nimbrel::base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return b64;
}

// The 1920x1080 screenshot tiled over an 8192x8192 picture.
const std::string& huge_picture() {
    static std::string b64;
    if (!b64.empty() || picture(1).empty()) return b64;
    const std::string tile = "/tmp/nimbrel-ocr-bench-tile.png", path = "/tmp/nimbrel-ocr-bench-huge.png";
    {
        const auto bytes = nimbrel::base::base64_decode(picture(1));
        std::ofstream(tile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cmd = "convert -size 8192x8192 tile:" + tile + " " + path;
    if (std::system(cmd.c_str()) == 0) {
        const auto bytes = read_all(path);
        b64 = nimbrel::base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    std::remove(tile.c_str());
    std::remove(path.c_str());
    return b64;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

long rss_kib() { return status_kib("VmRSS:"); }

const std::string kDir(nimbrel::ocr::kDefaultDataDir);
// As the program does at start.
const bool kThreadsLimited = nimbrel::ocr::limit_recognition_threads();

void recognise(benchmark::State& state, TesseractRecognizer& recognizer, int scale) {
    const auto regions = nimbrel::ocr::run_ocr_task(recognizer, picture(scale), kDir, "en-US");
    state.counters["lines"] = static_cast<double>(regions.size());
}

// A fresh engine each time: loading the data plus one recognition.
void BM_RecognizeFirst(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    if (picture(scale).empty()) {
        state.SkipWithError("ImageMagick could not draw the picture");
        return;
    }
    for (auto _ : state) {
        TesseractRecognizer recognizer;
        recognise(state, recognizer, scale);
    }
}

// One engine, loaded before timing starts.
void BM_RecognizeLater(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    if (picture(scale).empty()) {
        state.SkipWithError("ImageMagick could not draw the picture");
        return;
    }
    TesseractRecognizer recognizer;
    recognise(state, recognizer, scale);
    for (auto _ : state) recognise(state, recognizer, scale);
    state.counters["rss_MiB"] = static_cast<double>(rss_kib()) / 1024.0;
}

// Runs first, in a process that has loaded no engine yet: the resident memory that one loaded
// English engine adds after a recognition of the 1920x1080 picture.
void BM_LoadedMemory(benchmark::State& state) {
    if (picture(1).empty()) {
        state.SkipWithError("ImageMagick could not draw the picture");
        return;
    }
    static TesseractRecognizer recognizer;
    state.counters["threads_limited"] = kThreadsLimited ? 1 : 0;
    const long before = rss_kib();
    for (auto _ : state) recognise(state, recognizer, 1);
    state.counters["engine_rss_MiB"] = static_cast<double>(rss_kib() - before) / 1024.0;
}

// The 8192x8192 picture with a loaded engine, asked as a page asks (with the time limit): how
// long one recognition takes and the process's peak resident memory after it. The label shows
// the page's error text when recognition gave up.
void BM_RecognizeHuge(benchmark::State& state) {
    if (huge_picture().empty()) {
        state.SkipWithError("ImageMagick could not draw the picture");
        return;
    }
    TesseractRecognizer recognizer;
    recognise(state, recognizer, 1);
    for (auto _ : state) {
        try {
            const auto regions = nimbrel::ocr::run_ocr_task(recognizer, huge_picture(), kDir, "en-US",
                                                            nimbrel::ocr::recognition_stop_from_now());
            state.counters["lines"] = static_cast<double>(regions.size());
        } catch (const nimbrel::ocr::OcrError& e) {
            state.SetLabel(e.what());
            state.counters["lines"] = 0;
        }
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
}

BENCHMARK(BM_LoadedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognizeFirst)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognizeLater)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognizeHuge)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
