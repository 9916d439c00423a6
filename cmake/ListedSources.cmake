# A build that lists its source files by hand, to compile only what its tests need, goes stale
# when code moves into a file of its own: its link then fails, late in CI. This check fails at
# configure time instead. Every header of SRC_DIR that the LISTED or SCANNED files include,
# directly or through other headers, has its definitions in the source file of the same name;
# that file must be LISTED too, unless the header is named in DECLARATIONS_ONLY (included for its
# types and inline code alone, relative to SRC_DIR).
#   nimbrel_check_listed_sources(SRC_DIR <dir> LISTED <file>... SCANNED <file>...
#                                INCLUDE_DIRS <dir>... DECLARATIONS_ONLY <header>...)
function(nimbrel_check_listed_sources)
  cmake_parse_arguments(arg "" "SRC_DIR" "LISTED;SCANNED;INCLUDE_DIRS;DECLARATIONS_ONLY" ${ARGN})
  set(exempt "")
  foreach(header IN LISTS arg_DECLARATIONS_ONLY)
    list(APPEND exempt "${arg_SRC_DIR}/${header}")
  endforeach()
  set(queue ${arg_LISTED} ${arg_SCANNED})
  set(seen "")
  set(missing "")
  set(reported "")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    get_filename_component(here "${file}" DIRECTORY)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      # Where the compiler looks for a quoted include: beside the file, then the include folders.
      foreach(dir IN ITEMS "${here}" ${arg_INCLUDE_DIRS})
        cmake_path(SET header NORMALIZE "${dir}/${name}")
        if(NOT EXISTS "${header}")
          continue()
        endif()
        list(APPEND queue "${header}")
        cmake_path(IS_PREFIX arg_SRC_DIR "${header}" NORMALIZE in_src)
        if(in_src AND NOT header IN_LIST exempt)
          cmake_path(REPLACE_EXTENSION header ".cpp" OUTPUT_VARIABLE source)
          if(NOT source STREQUAL header AND EXISTS "${source}" AND NOT source IN_LIST arg_LISTED
             AND NOT source IN_LIST reported)
            list(APPEND reported "${source}")
            list(APPEND missing "  ${source} (${name}, included by ${file})")
          endif()
        endif()
        break()
      endforeach()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing "\n" text)
    message(FATAL_ERROR "These files define what the listed code includes but are not listed; add them, "
                        "or name the header as included for its declarations only:\n${text}")
  endif()
endfunction()
