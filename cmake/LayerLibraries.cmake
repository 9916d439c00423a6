# One static library per layer of src/ (tools/check_layers states which layer may use which):
#   nimbrel_layer(<name> SOURCES <file>... [LAYERS <lower layer>...] [PUBLIC <library>...]
#                 [PRIVATE <library>...])
# makes nimbrel_<name>. LAYERS names the lower layers it calls (nimbrel_<layer>); PUBLIC the
# libraries its headers expose, PRIVATE those only its sources use.
#
# In the test build each layer is also linked as a shared library, nimbrel_<name>_layer_check,
# with -Wl,--no-undefined against only the shared checks of its LAYERS and its own libraries: a
# call up the layers, or into a layer or library not declared here, leaves a symbol undefined and
# fails the build. The check reuses the static library's objects (compiled position-independent in
# the test build), so it costs links, not compiles. Sanitized builds skip it: their runtime is
# linked into programs only.
if(NIMBREL_TEST_BUILD AND NOT NIMBREL_SANITIZE)
  set(NIMBREL_LAYER_LINK_CHECK ON)
else()
  set(NIMBREL_LAYER_LINK_CHECK OFF)
endif()

function(nimbrel_layer name)
  cmake_parse_arguments(arg "" "" "SOURCES;LAYERS;PUBLIC;PRIVATE" ${ARGN})
  set(target nimbrel_${name})
  set(layers "")
  set(checks "")
  # The libraries this layer's headers expose, with those of the layers below it that its headers
  # pass on: code that includes a header may call them.
  set(exposed ${arg_PUBLIC})
  foreach(layer IN LISTS arg_LAYERS)
    list(APPEND layers nimbrel_${layer})
    list(APPEND checks nimbrel_${layer}_layer_check)
    get_target_property(below nimbrel_${layer} NIMBREL_EXPOSED_LIBRARIES)
    list(APPEND exposed ${below})
  endforeach()
  list(REMOVE_DUPLICATES exposed)
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${layers} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  set_target_properties(${target} PROPERTIES NIMBREL_EXPOSED_LIBRARIES "${exposed}")
  nimbrel_warnings(${target})
  # The libraries compile their files in batches: the heavy headers (JSON, GTK, WebKit) are read
  # once a batch instead of once a file, which halves the build's processor time. A helper in an
  # anonymous namespace therefore needs a name no other file of its namespace uses.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(NIMBREL_LAYER_LINK_CHECK)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # Otherwise position-independent code keeps every exported function replaceable at load time,
    # which stops inlining across files of a batch: the programs and benchmarks run this code.
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    set(check ${target}_layer_check)
    add_library(${check} SHARED $<TARGET_OBJECTS:${target}>)
    target_link_libraries(${check} PRIVATE ${checks} ${exposed} ${arg_PRIVATE})
    target_link_options(${check} PRIVATE -Wl,--no-undefined)
    set_target_properties(${check} PROPERTIES
      LINKER_LANGUAGE CXX
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_check
      CXX_LINKER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/layer_link_check;${name};${arg_LAYERS};--")
  endif()
endfunction()
