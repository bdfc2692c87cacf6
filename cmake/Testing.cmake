# Flags for test code only (test binaries and their fixtures), after the tree's own; the code
# under test keeps the tree's flags.
set(QB_TEST_CODE_FLAGS "" CACHE STRING "Compile flags added to test code")

# qb_test_code(target): compiles a target as test code (adds QB_TEST_CODE_FLAGS).
function(qb_test_code target)
  separate_arguments(flags UNIX_COMMAND "${QB_TEST_CODE_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# qb_test(name SOURCES ... DEPS ... [LABELS ...] [ENV ...]): one GoogleTest binary registered with CTest.
function(qb_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QB_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QB_ZOTERO_SCHEMA_DIR="${QB_ZOTERO_SCHEMA_DIR}")
  qb_warnings(${name})
  qb_test_code(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# Zotero's own schema files, kept beside the project; tests build zotero.sqlite files from them.
if(NOT QB_ZOTERO_SCHEMA_DIR)
  if(EXISTS ${PROJECT_SOURCE_DIR}/../shared/zotero-schema)
    get_filename_component(QB_ZOTERO_SCHEMA_DIR ${PROJECT_SOURCE_DIR}/../shared/zotero-schema ABSOLUTE)
  else()
    set(QB_ZOTERO_SCHEMA_DIR "")
  endif()
endif()
