# pv_add_test_suite(NAME <target> LABEL <label> DIRS <dir>... LIBS <lib>...)
# Builds one GoogleTest executable from every .cpp below the given folders and registers each test
# with CTest under the label, so `ctest -L <label>` runs one subsystem.
find_package(GTest REQUIRED)
include(GoogleTest)

function(pv_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} pv_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES LABELS ${ARG_LABEL}
               ENVIRONMENT "PV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION
                 "LSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp"
    DISCOVERY_TIMEOUT 60)
endfunction()
