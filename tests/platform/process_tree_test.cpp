// The processes below a root in a snapshot: grandchildren are reached whatever the order of the
// rows, other branches stay out, and ids that loop back do not repeat or hang the walk.
#include "platform/process_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

using ::testing::ElementsAre;

ProcessRow row(std::uint32_t pid, std::uint32_t parent) { return ProcessRow{pid, parent, "p", 0}; }

TEST(ProcessTree, TakesEveryDescendantParentsFirstAndNothingElse) {
    // The grandchild is listed before its parent, and a sibling branch hangs off pid 1.
    std::vector<ProcessRow> rows{row(1, 0), row(30, 20), row(10, 1), row(20, 10), row(21, 10), row(40, 1), row(41, 40)};
    EXPECT_THAT(process_tree(rows, 10), ElementsAre(10, 20, 21, 30));
    EXPECT_THAT(process_tree(rows, 30), ElementsAre(30));
    // A root missing from the snapshot still heads the list, with its children.
    EXPECT_THAT(process_tree({row(5, 99), row(6, 5)}, 99), ElementsAre(99, 5, 6));
}

TEST(ProcessTree, ALoopOfReusedIdsEndsTheWalk) {
    std::vector<ProcessRow> rows{row(10, 30), row(20, 10), row(30, 20), row(31, 30)};
    EXPECT_THAT(process_tree(rows, 10), ElementsAre(10, 20, 30, 31));
}

}  // namespace
}  // namespace nimbrel::platform
