#pragma once

namespace nimbrel::ocr {

// libtesseract's OpenMP threads spin while they wait for work; beside our own pools on a busy
// machine a single recognition then takes tens of seconds instead of one or two. So every OpenMP
// region of the process runs on the thread that reaches it: no level of parallelism is active,
// whatever number of threads a region asks for. Unlike OMP_THREAD_LIMIT, which OpenMP reads only
// when the library loads, this takes effect at any time, so the process need not start itself
// again. A limit in the environment (OMP_THREAD_LIMIT) is the user's choice and is kept. Returns
// whether the limit is now in force (false when the OpenMP runtime is not loaded).
bool limit_recognition_threads();

}  // namespace nimbrel::ocr
