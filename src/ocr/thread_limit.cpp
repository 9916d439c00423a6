#include "ocr/thread_limit.hpp"

#include <unistd.h>

#include <cstdlib>

namespace nimbrel::ocr {

void restart_with_recognition_thread_limit(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return;
    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    execv("/proc/self/exe", argv);
    // The new start failed: carry on with the library's default.
}

}  // namespace nimbrel::ocr
