// Feeds arbitrary bytes to the minisign key and signature readers: the signature comes with the
// release description from the network and is read before anything is verified.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace {

// A key made for this target with the minisign tool; its secret half was thrown away.
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 7C0B0EE51795A338\n"
    "RWQ4o5UX5Q4LfHijRqVdxqBN4QD6ZMoXBzN97BAr7dQzUXIurVlo670t\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::update::minisign;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_public_key(text);
    // A refusal always says why.
    if (!parsed && parsed.error().empty()) __builtin_trap();
    static const auto key = parse_public_key(kKeyFile);
    if (!key) __builtin_trap();
    // The seeds hold a genuine signature of other bytes, so the reader goes all the way to the
    // signature check.
    static const std::string message = "another installer";
    auto genuine = verify(*key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), text);
    // Nobody holds the secret key: nothing the fuzzer writes may verify.
    if (genuine || genuine.error().empty()) __builtin_trap();
    return 0;
}
