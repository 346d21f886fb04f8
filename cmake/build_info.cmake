# The version and commit compiled into the executable, checked on every build
# (cmake/generate_build_info.cmake): a new commit rebuilds one small object,
# the same commit nothing.
set(TOVIK_BUILD_INFO ${CMAKE_BINARY_DIR}/generated/build_info.cpp)
add_custom_target(tovik_build_info_refresh
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DFALLBACK=${PROJECT_VERSION} -DOUTPUT=${TOVIK_BUILD_INFO}
          -P ${CMAKE_SOURCE_DIR}/cmake/generate_build_info.cmake
  BYPRODUCTS ${TOVIK_BUILD_INFO}
  COMMENT "Checking the build's version"
  VERBATIM)
add_library(tovik_buildinfo OBJECT ${TOVIK_BUILD_INFO})
add_dependencies(tovik_buildinfo tovik_build_info_refresh)
target_include_directories(tovik_buildinfo PUBLIC ${CMAKE_SOURCE_DIR}/src)
set_property(GLOBAL PROPERTY TOVIK_CLOSURE_buildinfo tovik_buildinfo)
set_property(GLOBAL APPEND PROPERTY TOVIK_PACKAGES buildinfo)
