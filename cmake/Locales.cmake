# Embeds the locale documents of the web pages into target. The generated source is rebuilt
# whenever a document changes; adding or removing a document re-runs the configure step
# (CONFIGURE_DEPENDS), which rewrites the list below and so rebuilds the source as well.
function(nimbrel_embed_locales target locales_dir)
  file(GLOB documents CONFIGURE_DEPENDS "${locales_dir}/*.json")
  list(SORT documents)
  set(script "${PROJECT_SOURCE_DIR}/cmake/embed_locales.cmake")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_locale_files.cpp")
  # Written only when its content changes, so an unchanged set costs no rebuild.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/generated/locale_documents.txt")
  string(REPLACE ";" "\n" listing "${documents}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${listing}\n" @ONLY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DLOCALES_DIR=${locales_dir}" "-DOUTPUT=${output}" -P "${script}"
    DEPENDS ${documents} "${list_file}" "${script}"
    COMMENT "Embedding locale documents"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
