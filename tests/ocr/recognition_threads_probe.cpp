// Helper of recognition_threads_test: recognises a picture (its path the second argument) in a
// process of its own, with the program's OpenMP limit ("limited") or without it ("default"), and
// prints how many threads the process gained on the way.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "ocr/ocr_languages.hpp"
#include "ocr/ocr_task.hpp"
#include "ocr/tesseract_recognizer.hpp"
#include "ocr/thread_limit.hpp"

namespace {

long thread_count() {
    long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    if (mode == "limited" && !nimbrel::ocr::limit_recognition_threads()) return 3;
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string png = bytes.str();
    const auto b64 = nimbrel::base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    nimbrel::ocr::TesseractRecognizer recognizer;
    const long before = thread_count();
    const auto regions =
        nimbrel::ocr::run_ocr_task(recognizer, b64, std::string(nimbrel::ocr::kDefaultDataDir), "en-US");
    // The OpenMP runtime keeps a region's threads for the next one: still there when it is over.
    std::printf("threads_added=%ld lines=%zu\n", thread_count() - before, regions.size());
    return 0;
}
