find_package(GTest REQUIRED)
include(GoogleTest)

# Test and benchmark code builds at -O0 with line tables only (-g1): about
# half the compile time of the product's -O2 -g. The product code they link
# is the packages' objects, built once as the executable ships them. The
# sanitizer builds keep their own flags.
set(TOVIK_TEST_CODE_OPTIONS)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$" AND NOT TOVIK_SANITIZE AND NOT TOVIK_TSAN)
  set(TOVIK_TEST_CODE_OPTIONS -O0 -g1)
endif()
function(tovik_test_code target)
  target_compile_options(${target} PRIVATE ${TOVIK_TEST_CODE_OPTIONS})
endfunction()

# tovik_support_library(<name> SOURCES <file>... [LIBS <target>...])
#   Helpers shared by test and benchmark executables, compiled once as an
#   object library (sources relative to the top of the tree).
function(tovik_support_library name)
  cmake_parse_arguments(SUPPORT "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM SUPPORT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  add_library(${name} OBJECT ${SUPPORT_SOURCES})
  tovik_unity(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE TOVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TOVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest ${SUPPORT_LIBS})
  tovik_test_code(${name})
endfunction()

# tovik_test_helpers(<package>): tovik_test_<package>_helpers, the object
# library of tests/<package>/support/*.cpp, made once for every executable
# that uses them; nothing when the package has no such helpers.
function(tovik_test_helpers package)
  if(TARGET tovik_test_${package}_helpers)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/tests/${package}/support/*.cpp)
  if(helpers)
    tovik_support_library(tovik_test_${package}_helpers SOURCES ${helpers}
                          LIBS nlohmann_json::nlohmann_json CURL::libcurl OpenSSL::Crypto PkgConfig::LIBVIRT
                               pugixml::pugixml)
  endif()
endfunction()

# tovik_test(<name> LABEL <label> PACKAGES <package>... SOURCES <file>...)
#   One test executable; every test case is registered with ctest under the
#   label. System tests run one at a time (they share the host's libvirt).
# fast_suite_targets: the executables of the unit, libvirt and server labels
# (and the tovik they run), all that the sanitizer runs need.
add_custom_target(fast_suite_targets)
add_dependencies(fast_suite_targets tovik)

function(tovik_test name)
  cmake_parse_arguments(TEST "" "LABEL" "PACKAGES;SOURCES" ${ARGN})
  add_executable(${name} ${TEST_SOURCES})
  if(TEST_LABEL MATCHES "^(unit|libvirt|server)$")
    add_dependencies(fast_suite_targets ${name})
  endif()
  tovik_unity(${name})
  tovik_link_packages(${name} ${TEST_PACKAGES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main tovik_test_support)
  tovik_test_code(${name})
  # The shared helpers that need more than the standard library (tests/CMakeLists.txt).
  set(closure)
  foreach(package IN LISTS TEST_PACKAGES)
    get_property(package_closure GLOBAL PROPERTY TOVIK_CLOSURE_${package})
    list(APPEND closure ${package_closure})
  endforeach()
  if(tovik_server IN_LIST closure)
    target_link_libraries(${name} PRIVATE tovik_test_server_support tovik_test_client_support)
  endif()
  if(TEST_LABEL STREQUAL "system")
    target_link_libraries(${name} PRIVATE tovik_test_system_support)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TOVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TOVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A hung test fails instead of stalling the run: guests under software
  # emulation may take minutes, everything else takes seconds.
  set(properties LABELS ${TEST_LABEL} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(TEST_LABEL STREQUAL "system")
    list(APPEND properties RUN_SERIAL TRUE TIMEOUT 900)
  else()
    list(APPEND properties TIMEOUT 180)
  endif()
  # Test-driver cases share scratch pools and seed images on the host's disk:
  # one at a time among themselves, in parallel with everything else.
  if(TEST_LABEL STREQUAL "libvirt")
    list(APPEND properties RESOURCE_LOCK libvirt-host-files)
  endif()
  # Parameterised cases are listed by the names their generators give
  # (tests/support/case_name.h), without gtest's print of the parameter.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${properties} TEST_PREFIX "${TEST_LABEL}.")
endfunction()

# tovik_test_dir(<package> LABEL <label> PACKAGES ...): every tests/<package>/*_test.cpp
# (with the label's suffix: *_libvirt_test.cpp, *_server_test.cpp; plain for unit).
function(tovik_test_dir package)
  cmake_parse_arguments(TEST "" "LABEL" "PACKAGES" ${ARGN})
  if(TEST_LABEL STREQUAL "unit")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${package}/*_test.cpp)
    list(FILTER sources EXCLUDE REGEX "_(libvirt|server|system)_test\\.cpp$")
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${package}/*_${TEST_LABEL}_test.cpp)
  endif()
  if(sources)
    tovik_test(${package}_${TEST_LABEL}_tests LABEL ${TEST_LABEL} PACKAGES ${TEST_PACKAGES} SOURCES ${sources})
    # Shared helpers of one package's tests live in tests/<package>/support/.
    tovik_test_helpers(${package})
    if(TARGET tovik_test_${package}_helpers)
      target_link_libraries(${package}_${TEST_LABEL}_tests PRIVATE tovik_test_${package}_helpers)
    endif()
  endif()
endfunction()
