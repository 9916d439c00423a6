// The tests' entry point. Program set-up starts detached threads (the clipboard monitor, the
// usage tracker) that can outlive a test's App; like the program itself, the test binary ends
// without running static destructors under them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(code);
}
