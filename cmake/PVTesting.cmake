# pv_add_test_suite(NAME <target> LABEL <label>[;<label>...] DIRS <dir>... LIBS <lib>... [XVFB])
# Builds one GoogleTest executable from every .cpp below the given folders and registers each test
# with CTest under the labels, so `ctest -L <label>` runs one subsystem. XVFB runs every test of the
# suite (and the test discovery) on its own virtual X server at 1920 x 1080; the other suites run
# without an X display, whatever the developer's session has.
find_package(GTest REQUIRED)
include(GoogleTest)

function(pv_add_test_suite)
  cmake_parse_arguments(ARG "XVFB" "NAME;LABEL" "DIRS;LIBS" ${ARGN})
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
  if(ARG_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    set_target_properties(${ARG_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR "${XVFB_RUN};-a;-s;-screen 0 1920x1080x24 -nolisten tcp")
    set(display_environment "")
  else()
    set(display_environment "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
  endif()
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES LABELS "${ARG_LABEL}"
               ENVIRONMENT "PV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "${display_environment}"
    DISCOVERY_TIMEOUT 60)
endfunction()
