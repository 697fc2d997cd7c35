# Shared CMake helpers. Sources are collected by folder so that adding a class is
# adding its two files; each layer's CMakeLists only names its folders and links.

set(QUENBY_SANITIZER "" CACHE STRING "Sanitizer of this build (address, thread or empty)")

# quenby_collect_sources(<var> <dir>...): every .cpp/.c/.h directly inside the folders.
function(quenby_collect_sources var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.h)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# quenby_add_tests(<target>): registers the test executable's cases with CTest.
# A test suite's name carries its labels by suffix: ...Timing (label timing, run
# serially after the rest), ...SlowTiming (slow and timing), ...Threads (threads,
# also run under the tsan preset), ...Slow (slow), ...Conformance (conformance).
function(quenby_add_tests target)
  include(GoogleTest)
  set(env
    "QUENBY_TEST_ROOT=${CMAKE_BINARY_DIR}/test-homes"
    "QT_QPA_PLATFORM=offscreen"
    "SDL_AUDIODRIVER=dummy"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  set(groups
    "SlowTiming|slow\\;timing|*SlowTiming.*:*SlowTiming/*"
    "Timing|timing|*Timing.*:*Timing/*:-*SlowTiming.*:*SlowTiming/*"
    "Threads|threads|*Threads.*:*Threads/*"
    "Slow|slow|*Slow.*:*Slow/*"
    "Conformance|conformance|*Conformance.*:*Conformance/*"
    "Plain||-*Timing.*:*Timing/*:*Threads.*:*Threads/*:*Slow.*:*Slow/*:*Conformance.*:*Conformance/*")
  foreach(group IN LISTS groups)
    string(REPLACE "|" ";" parts "${group}")
    list(GET parts 0 name)
    list(GET parts 1 labels)
    list(GET parts 2 filter)
    string(REPLACE "\\;" ";" labels "${labels}")
    set(props ENVIRONMENT "${env}" TIMEOUT 600)
    if(labels)
      list(APPEND props LABELS "${labels}")
    endif()
    gtest_discover_tests(${target}
      TEST_FILTER "${filter}"
      TEST_LIST ${target}_${name}_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
  endforeach()
endfunction()

# quenby_assemble(<target> <source.s> <image name> <what> <variable>): assembles our own
# 6502 code (linked by the .cfg beside the source) into ${CMAKE_CURRENT_BINARY_DIR}/rom/
# when ca65 and ld65 are installed, and sets the cache variable to the image's path (empty
# without them: the committed bytes serve, and the tests that compare skip).
function(quenby_assemble target source image what variable)
  if(NOT (QUENBY_CA65 AND QUENBY_LD65))
    set(${variable} "" CACHE INTERNAL "")
    return()
  endif()
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(name ${source} NAME_WE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/rom/${name}.o)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/rom/${image})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/rom
    COMMAND ${QUENBY_CA65} -o ${object} ${source}
    COMMAND ${QUENBY_LD65} -C ${dir}/${name}.cfg -o ${output} ${object}
    DEPENDS ${source} ${dir}/${name}.cfg
    COMMENT "Assembling ${what}")
  add_custom_target(${target} ALL DEPENDS ${output})
  set(${variable} ${output} CACHE INTERNAL "")
endfunction()
