#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/free_heap.hpp"

namespace nimbrel::base {
namespace {

// Freed blocks held below one that is still in use cannot leave the heap by themselves; handing
// them back must actually release their pages.
TEST(FreeHeap, FreedBlocksBelowALiveOneGoBack) {
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) {
        auto* b = static_cast<char*>(std::malloc(64 * 1024));
        ASSERT_NE(b, nullptr);
        for (int k = 0; k < 64 * 1024; k += 4096) b[k] = 1;  // touched, so that they hold pages
        blocks.push_back(b);
    }
    void* keeper = std::malloc(64 * 1024);
    for (void* b : blocks) std::free(b);
    EXPECT_TRUE(give_back_free_heap());
    std::free(keeper);
}

}  // namespace
}  // namespace nimbrel::base
