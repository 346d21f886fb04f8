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
set(TOVIK_WEB_LIST ${CMAKE_BINARY_DIR}/generated/web_files.txt)
string(REPLACE ";" "\n" web_list_text "${TOVIK_WEB_FILES}")
file(CONFIGURE OUTPUT ${TOVIK_WEB_LIST} CONTENT "${web_list_text}\n")
set(TOVIK_WEB_ASM ${CMAKE_BINARY_DIR}/generated/web_assets.S)
add_custom_command(
  OUTPUT ${TOVIK_WEB_ASM}
  COMMAND ${CMAKE_COMMAND} -DLIST=${TOVIK_WEB_LIST} -DROOT=${TOVIK_WEB_OUT} -DENCODED=${TOVIK_WEB_ENCODED}
          -DOUTPUT=${TOVIK_WEB_ASM} -DWARN_WITHOUT_INDEX=ON -P ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  DEPENDS ${TOVIK_WEB_LIST} ${TOVIK_WEB_FILES} ${TOVIK_WEB_ENCODED_FILES}
          ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  COMMENT "Embedding web/out"
  VERBATIM)
add_library(tovik_webassets OBJECT ${TOVIK_WEB_ASM} ${CMAKE_SOURCE_DIR}/src/webassets/embedded_files.cpp)
target_include_directories(tovik_webassets PUBLIC ${CMAKE_SOURCE_DIR}/src)
set_property(GLOBAL PROPERTY TOVIK_CLOSURE_webassets tovik_webassets)
set_property(GLOBAL APPEND PROPERTY TOVIK_PACKAGES webassets)

# The same tables with no files, for programs that link the server without
# its UI (the API document's writer, which the build runs before the web build).
set(TOVIK_NO_WEB_LIST ${CMAKE_BINARY_DIR}/generated/no_web_files.txt)
file(CONFIGURE OUTPUT ${TOVIK_NO_WEB_LIST} CONTENT "")
set(TOVIK_NO_WEB_ASM ${CMAKE_BINARY_DIR}/generated/no_web_assets.S)
add_custom_command(
  OUTPUT ${TOVIK_NO_WEB_ASM}
  COMMAND ${CMAKE_COMMAND} -DLIST=${TOVIK_NO_WEB_LIST} -DROOT=${TOVIK_WEB_OUT} -DENCODED=${TOVIK_WEB_ENCODED}
          -DOUTPUT=${TOVIK_NO_WEB_ASM} -P ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  DEPENDS ${TOVIK_NO_WEB_LIST} ${CMAKE_SOURCE_DIR}/cmake/generate_web_assets.cmake
  COMMENT "Writing the empty web asset tables"
  VERBATIM)
add_library(tovik_no_webassets OBJECT ${TOVIK_NO_WEB_ASM} ${CMAKE_SOURCE_DIR}/src/webassets/embedded_files.cpp)
target_include_directories(tovik_no_webassets PUBLIC ${CMAKE_SOURCE_DIR}/src)
