# Embeds every file of web/out into the executable, with the gzip and Brotli
# forms that the web build left in web/out-encoded. A generated assembler file
# holds one .incbin per file and form, a table {path, path size, data, data
# size} and a table of forms {original data, encoding, form}; only the
# generated file is rebuilt when an asset changes. The file data sits in
# .rodata; the tables in .data.rel.ro (read-only after relocation).
set(TOVIK_WEB_OUT ${CMAKE_SOURCE_DIR}/web/out)
set(TOVIK_WEB_ENCODED ${CMAKE_SOURCE_DIR}/web/out-encoded)
file(GLOB_RECURSE TOVIK_WEB_FILES CONFIGURE_DEPENDS ${TOVIK_WEB_OUT}/*)
file(GLOB_RECURSE TOVIK_WEB_ENCODED_FILES CONFIGURE_DEPENDS ${TOVIK_WEB_ENCODED}/*)
if(NOT EXISTS ${TOVIK_WEB_OUT}/index.html)
  message(WARNING "web/out/index.html is missing: build the web UI first (make web); the UI will be empty")
endif()
set(TOVIK_WEB_LIST ${CMAKE_BINARY_DIR}/generated/web_files.txt)
string(REPLACE ";" "\n" web_list_text "${TOVIK_WEB_FILES}")
file(CONFIGURE OUTPUT ${TOVIK_WEB_LIST} CONTENT "${web_list_text}\n")
set(TOVIK_WEB_ASM ${CMAKE_BINARY_DIR}/generated/web_assets.S)
add_custom_command(
  OUTPUT ${TOVIK_WEB_ASM}
  COMMAND ${CMAKE_COMMAND} -DLIST=${TOVIK_WEB_LIST} -DROOT=${TOVIK_WEB_OUT} -DENCODED=${TOVIK_WEB_ENCODED}
          -DOUTPUT=${TOVIK_WEB_ASM} -P ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  DEPENDS ${TOVIK_WEB_LIST} ${TOVIK_WEB_FILES} ${TOVIK_WEB_ENCODED_FILES}
          ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  COMMENT "Embedding web/out"
  VERBATIM)
add_library(tovik_webassets OBJECT ${TOVIK_WEB_ASM} ${CMAKE_SOURCE_DIR}/src/webassets/embedded_files.cpp)
target_include_directories(tovik_webassets PUBLIC ${CMAKE_SOURCE_DIR}/src)
set_property(GLOBAL PROPERTY TOVIK_CLOSURE_webassets tovik_webassets)
set_property(GLOBAL APPEND PROPERTY TOVIK_PACKAGES webassets)
