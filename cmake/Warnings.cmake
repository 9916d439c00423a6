# Warnings every target is compiled with. CI and test builds turn them into errors
# (NIMBREL_WARNINGS_AS_ERRORS, set by scripts/test); a user's build never fails because a compiler
# warns, since another compiler version may warn where ours does not.
option(NIMBREL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (CI and test builds)" OFF)
function(nimbrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough)
  if(NIMBREL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
