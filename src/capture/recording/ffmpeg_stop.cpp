#include "capture/recording/ffmpeg_stop.hpp"

#include <chrono>

namespace nimbrel::capture {

platform::ChildPoll stop_ffmpeg_process(platform::ChildProcess& process, const platform::Clock& clock) {
    // A process that already ended refuses the write; that is fine, the poll below sees it.
    (void)process.write_input("q\n");
    process.close_input();
    const auto start = clock.steady_now();
    std::string poll_error;
    for (;;) {
        auto p = process.poll();
        if (p.exited) return p;
        if (!p.error.empty()) {
            poll_error = p.error;
            break;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start).count();
        if (elapsed > 4) break;
        clock.sleep_for(std::chrono::milliseconds(100));
    }
    process.kill();
    auto end = process.wait();
    if (!poll_error.empty()) {
        end.error = poll_error;
    }
    return end;
}

}  // namespace nimbrel::capture
