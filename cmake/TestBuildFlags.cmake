# A test build is compiled to be tested, not stepped through: line tables only (backtraces and a
# debugger still name files and lines; variables are gone), which roughly thirds the compile time
# and memory of every file. The test and helper programs under tests/ also compile at -Og
# (tests/CMakeLists.txt): their code runs once per case, and -Og keeps the flow analysis behind
# the warnings. The program's own code keeps its optimisation level, so that the end-to-end tests
# and the benchmarks run the code as it ships. Releases (scripts/run) are untouched.
option(NIMBREL_QUICK_TEST_FLAGS "Line tables only, and tests at -Og, in RelWithDebInfo test builds" ON)
set(NIMBREL_TEST_TARGET_OPTIONS "")
if(NIMBREL_TEST_BUILD AND NIMBREL_QUICK_TEST_FLAGS AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  add_compile_options(-g1)
  set(NIMBREL_TEST_TARGET_OPTIONS -Og)
endif()

# Test builds link some forty test, helper and benchmark programs, each carrying the whole program's
# code: LLVM's linker does that in a quarter of the time of the default one. Used where installed.
if(NIMBREL_TEST_BUILD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld NIMBREL_HAVE_LLD)
  if(NIMBREL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
