// Feeds arbitrary bytes to the text/uri-list reader: any application that copies files controls them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uri_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view list(reinterpret_cast<const char*>(data), size);
    auto paths = nimbrel::platform::local_paths_from_uri_list(list, "fuzzhost");
    for (const auto& p : paths) {
        // Only absolute local paths come out.
        if (p.empty() || p.front() != '/') __builtin_trap();
    }
    // What we write for those paths reads back as the same paths.
    if (!paths.empty() && nimbrel::platform::local_paths_from_uri_list(nimbrel::platform::uri_list_from_paths(paths),
                                                                         "fuzzhost") != paths) {
        __builtin_trap();
    }
    return 0;
}
