# Warnings for our own targets; third-party headers are included as system headers by their packages.
function(qb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(QB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QB_SANITIZE OR QB_TSAN)
    # g++ 12 reports false "maybe uninitialized" warnings inside the standard library when
    # sanitizers are on; the release build keeps the check.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(QB_TSAN)
    # With ThreadSanitizer's instrumentation g++ 12 also reports false null dereferences inside
    # nlohmann/json; the other trees keep the check.
    target_compile_options(${target} PRIVATE -Wno-null-dereference)
  endif()
endfunction()

# qb_library(name SOURCES ... DEPS ...): one static library per package, namespace qb::<name>.
function(qb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  qb_warnings(${name})
endfunction()
