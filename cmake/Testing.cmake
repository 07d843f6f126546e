# SPDX-License-Identifier: MIT
# mv_add_test(NAME name SOURCES ... LIBS ... [THREADED] [LABELS ...] [LAUNCHER command ...])
#   Builds a Qt Test executable and registers it with CTest. Tests run offscreen,
#   from build/bin, with the sanitizer options of the build. THREADED tests are the
#   ones the ThreadSanitizer build runs; in that build the others are skipped.
function(mv_add_test)
  cmake_parse_arguments(T "THREADED" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  if(MV_SANITIZE STREQUAL "thread" AND NOT T_THREADED)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  add_test(NAME ${T_NAME} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${T_NAME}> WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_labels ${T_LABELS})
  if(T_THREADED)
    list(APPEND _labels threaded)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${_labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MV_SOURCE_DIR=${CMAKE_SOURCE_DIR};MV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${MV_SANITIZER_ENV};${T_ENV}")
endfunction()

set(MV_SANITIZER_ENV "")
if(MV_SANITIZE)
  set(_supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  # Allocation stacks stop at the caller of new/malloc, so the leak suppressions that name
  # Qt's libraries hide only what Qt itself allocated, never a leak of ours made in a slot.
  set(MV_SANITIZER_ENV
    # intercept_tls_get_addr=0: the interceptor of g++ 12's runtime can take a dynamic TLS block
    # for an old glibc's and crash LeakSanitizer's tracer at exit, after every test has passed.
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:malloc_context_size=2:intercept_tls_get_addr=0"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    # ignore_noninstrumented_modules=1: what Qt's own code frees or copies through the runtime's
    # interceptors is not checked, as its plain accesses never are; its pthread calls still count.
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${_supp}/tsan.supp")
endif()

# mv_add_fuzzer(NAME name SOURCES ... LIBS ...): a libFuzzer target (clang, MV_BUILD_FUZZ=ON).
function(mv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
endfunction()

# mv_add_bench(NAME name SOURCES ... LIBS ...): a benchmark, run by scripts/bench.sh.
function(mv_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# No test sees the host's real HID devices: the hidraw provider stays off in every test, however
# it is added. (A separate property, so a later ENVIRONMENT of the test does not undo it.) Tests
# of the provider start it by hand over their mocked devices.
function(add_test)
  _add_test(${ARGV})
  if(ARGV0 STREQUAL "NAME")
    set_property(TEST ${ARGV1} APPEND PROPERTY ENVIRONMENT_MODIFICATION "METERVIEW_HIDRAW=set:0")
  endif()
endfunction()
