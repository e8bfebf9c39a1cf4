# pv_add_test_suite(NAME <target> LABEL <label>... DIRS <dir>... LIBS <lib>... [XVFB])
# Builds one GoogleTest executable from every .cpp below the given folders and registers each test
# with CTest under the labels, so `ctest -L <label>` runs one subsystem. XVFB runs every test of the
# suite (and the test discovery) on its own virtual X server at 1920 x 1080; the other suites run
# without an X display, whatever the developer's session has.
find_package(GTest REQUIRED)
include(GoogleTest)

# pv_sanitizer_environment(<variable>)
# Sets the variable to the environment changes (ENVIRONMENT_MODIFICATION entries) every test runs
# with under the sanitizers.
function(pv_sanitizer_environment variable)
  # One suppressions file for every suite (leaks that system libraries keep for the process's life),
  # and for ThreadSanitizer what uninstrumented libraries (text, Mesa) do among their own threads.
  set(environment "LSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp")
  # With Mesa's driver and the text libraries' TLS modules loaded, the leak checker's record of the
  # main thread's dynamic TLS can be garbage at exit ("DTLS 29 at 0xa99-..."), and reading it crashes
  # the checker (about one GL test in four under load): dynamic TLS is not tracked.
  list(APPEND environment "LSAN_OPTIONS=string_append::intercept_tls_get_addr=0")
  if(PV_SANITIZE MATCHES "thread")
    list(APPEND environment "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/tsan.supp")
  endif()
  set(${variable} "${environment}" PARENT_SCOPE)
endfunction()

function(pv_add_test_suite)
  cmake_parse_arguments(ARG "XVFB" "NAME" "LABEL;DIRS;LIBS" ${ARGN})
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
    if(PV_SANITIZE MATCHES "address")
      # System libraries behind the windows keep allocations for the process's life; their stacks
      # need the slow unwinder to be recognised (see the suppressions file).
      set(display_environment "LSAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endif()
  else()
    set(display_environment "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
  endif()
  pv_sanitizer_environment(environment)
  if(display_environment)
    list(APPEND environment ${display_environment})
  endif()
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES ENVIRONMENT "PV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
  # Properties with list values (several labels, several variables) do not survive the discovery
  # script's argument passing: a file included after the discovered tests sets them.
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_properties.cmake)
  file(WRITE ${properties_file}
    "if(${ARG_NAME}_TESTS)\n"
    "  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${ARG_LABEL}\"\n"
    "                       ENVIRONMENT_MODIFICATION \"${environment}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()
