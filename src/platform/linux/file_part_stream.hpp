#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "base/result.hpp"

// A stream over one part of a file, read as the reader asks for it: the asset scheme hands it to
// WebKit, so a large local file is never held in memory.
namespace nimbrel::platform::linux_backend {

// The bytes [offset, offset + length) of the file, or fewer when the file is shorter by the time
// they are read. The error text when the file cannot be opened or the offset not reached. The
// caller owns the returned reference.
base::Result<GInputStream*> open_file_part_stream(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace nimbrel::platform::linux_backend
