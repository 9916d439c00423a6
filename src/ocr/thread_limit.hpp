#pragma once

namespace nimbrel::ocr {

// libtesseract's OpenMP threads spin while they wait for work; beside our own pools on a busy
// machine a single recognition then takes tens of seconds instead of one or two. OpenMP reads
// OMP_THREAD_LIMIT once, when the library loads, so the process starts itself again with the
// limit at 1 when the environment does not set one (a value the user set is kept). Returns only
// when no new start happened (the limit is set, or the new start failed).
void restart_with_recognition_thread_limit(char** argv);

}  // namespace nimbrel::ocr
