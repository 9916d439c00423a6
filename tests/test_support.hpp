#pragma once
// The temporary folder and file helpers of tests/support/temp_dir.hpp, under the namespace most
// tests use.
#include "support/temp_dir.hpp"

namespace nimbrel::testing {

using test::read_file;
using test::TempDir;
using test::write_file;

}  // namespace nimbrel::testing
