// Feeds arbitrary bytes to the reader of the translation service's event stream, cut into
// pieces anywhere: the service, or anything between, chooses every byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/json_reply.hpp"
#include "translate/sse_stream.hpp"

namespace {

struct Run {
    std::string text;
    std::string chunks;
    std::string error;
    bool done = false;
};

Run read_in_pieces(std::string_view body, std::size_t piece) {
    Run run;
    nimbrel::translate::SseStream sse([&](const std::string& chunk) { run.chunks += chunk; });
    for (std::size_t at = 0; at < body.size(); at += piece) {
        auto step = sse.feed(body.substr(at, piece));
        if (!step) {
            run.error = step.error();
            break;
        }
        if (*step == nimbrel::translate::SseStream::Step::Done) break;
    }
    run.text = sse.text();
    run.done = sse.done();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const Run whole = read_in_pieces(body, body.size() + 1);
    const Run cut = read_in_pieces(body, piece);
    // Where the pieces are cut changes nothing.
    if (whole.text != cut.text || whole.error != cut.error || whole.done != cut.done) __builtin_trap();
    // What the popup was shown is what the translation holds.
    if (cut.text.compare(0, cut.chunks.size(), cut.chunks) != 0) __builtin_trap();
    if (cut.text.size() > nimbrel::translate::SseStream::kTextCap + 3) __builtin_trap();
    // An error text from the stream is short whatever the event held.
    if (cut.error.size() > 64 + 2 * (4 * nimbrel::net::kServiceTextChars + 3)) __builtin_trap();
    return 0;
}
