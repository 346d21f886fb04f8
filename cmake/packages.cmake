# Unity builds: a package or test executable compiles its sources in batches
# of TOVIK_UNITY_BATCH files per translation unit, so the headers they share
# are parsed once per batch. Files that instantiate Asio or Beast are kept
# out of the batches (CMakeLists.txt): each takes many seconds and a lot of
# memory alone, and on their own they build in parallel.
option(TOVIK_UNITY "Compile the packages and the test executables in unity batches" ON)
set(TOVIK_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
function(tovik_unity target)
  if(TOVIK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVIK_UNITY_BATCH})
  endif()
endfunction()

# tovik_package(<name> [DEPS <package>...] [LINKED <package>...] [LIBS <target>...])
#   An object library tovik_<name> from src/<name>/**/*.cpp. DEPS name lower
#   packages; the full closure of a package's objects is kept in the property
#   TOVIK_CLOSURE so that executables can link exactly what they need.
#   LINKED packages are in the closure only: the package's own build does not
#   wait for theirs (the embedded web UI, built after the API document).
function(tovik_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;LINKED;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tovik_${name} OBJECT ${sources})
  tovik_unity(tovik_${name})
  target_include_directories(tovik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  set(closure tovik_${name})
  foreach(dep IN LISTS PKG_DEPS)
    target_link_libraries(tovik_${name} PUBLIC tovik_${dep})
    get_property(dep_closure GLOBAL PROPERTY TOVIK_CLOSURE_${dep})
    list(APPEND closure ${dep_closure})
  endforeach()
  foreach(linked IN LISTS PKG_LINKED)
    get_property(linked_closure GLOBAL PROPERTY TOVIK_CLOSURE_${linked})
    list(APPEND closure ${linked_closure})
  endforeach()
  if(PKG_LIBS)
    target_link_libraries(tovik_${name} PUBLIC ${PKG_LIBS})
  endif()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY TOVIK_CLOSURE_${name} ${closure})
  set_property(GLOBAL APPEND PROPERTY TOVIK_PACKAGES ${name})
endfunction()

# tovik_link_packages(<target> <package>...): link the objects of the packages
# and everything below them.
function(tovik_link_packages target)
  set(objects)
  foreach(package IN LISTS ARGN)
    get_property(closure GLOBAL PROPERTY TOVIK_CLOSURE_${package})
    list(APPEND objects ${closure})
  endforeach()
  list(REMOVE_DUPLICATES objects)
  foreach(object IN LISTS objects)
    # A directly linked object library contributes its object files.
    target_link_libraries(${target} PRIVATE ${object})
  endforeach()
endfunction()

# tovik_bundle(<name>): one static library with every package.
function(tovik_bundle name)
  get_property(packages GLOBAL PROPERTY TOVIK_PACKAGES)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  foreach(package IN LISTS packages)
    target_link_libraries(${name} PUBLIC tovik_${package})
  endforeach()
endfunction()
