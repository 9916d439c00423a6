#include "clipboard/content_hash.hpp"

namespace nimbrel::clipboard {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string content_hash(const ClipContent& content) {
    struct Visitor {
        std::string operator()(const ClipContent::Text& t) const { return base::sha256_hex("text:", as_bytes(t.text)); }
        std::string operator()(const ClipContent::Html& h) const { return base::sha256_hex("html:", as_bytes(h.html)); }
        std::string operator()(const ClipContent::Image& i) const { return base::sha256_hex("image:", i.png); }
        std::string operator()(const ClipContent::FilePath& f) const {
            return base::sha256_hex("filepath:", as_bytes(f.paths));
        }
    };
    return std::visit(Visitor{}, content.payload);
}

std::string text_content_hash(std::string_view text) { return base::sha256_hex("text:", as_bytes(text)); }

}  // namespace nimbrel::clipboard
