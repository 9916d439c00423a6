# A node --test file as one CTest test, run through lib/run_node_test.mjs: a file with a failing
# case fails, one whose cases all passed but some were skipped shows as skipped (a skip code, not
# an output pattern, which would also hide a failing case of the same file).
#   nimbrel_node_test(<name> <file> [LAUNCHER <command>...])
set(NIMBREL_NODE_TEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/lib/run_node_test.mjs)
set(NIMBREL_NODE_TEST_SKIP_CODE 77)
function(nimbrel_node_test name file)
  cmake_parse_arguments(arg "" "" "LAUNCHER" ${ARGN})
  add_test(NAME ${name} COMMAND ${arg_LAUNCHER} ${NODE_EXECUTABLE} ${NIMBREL_NODE_TEST_RUNNER}
           ${NIMBREL_NODE_TEST_SKIP_CODE} ${file})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${NIMBREL_NODE_TEST_SKIP_CODE})
endfunction()
