#include "ocr/thread_limit.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace nimbrel::ocr {

bool limit_recognition_threads() {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return true;
    // The runtime comes with the recognition library (its own dependency, not ours): looked up
    // rather than linked, so a library built without OpenMP needs nothing here.
    using SetMaxActiveLevels = void (*)(int);
    auto set_max_active_levels = reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_max_active_levels == nullptr) return false;
    set_max_active_levels(0);
    return true;
}

}  // namespace nimbrel::ocr
