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
# A test suite's name carries its label by suffix: ...Timing (timing, run serially after
# the rest), ...SlowTiming (slow-timing, which both -L slow and -L timing select, since
# CTest's label options are regular expressions), ...Threads (threads, also run under the
# tsan preset), ...Slow (slow), ...Conformance (conformance).
# Every property stays a single value: gtest_discover_tests of CMake 3.25 writes a list
# value as separate arguments, which shifts every later property. The test environment and
# the sanitizer options are therefore set by the test main (tests/support/TestMain.cpp).
function(quenby_add_tests target)
  include(GoogleTest)
  if(QUENBY_THREAD_TESTS_ONLY)
    get_target_property(sources ${target} SOURCES)
    set(kept)
    set(hasThreadTests FALSE)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE)
      if(path MATCHES "\\.cpp$")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
        file(STRINGS ${path} cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        if(cases)
          list(FILTER cases INCLUDE REGEX "^[A-Z_]+\\([A-Za-z0-9_]*Threads,")
          if(NOT cases)
            continue()
          endif()
          set(hasThreadTests TRUE)
        endif()
      endif()
      list(APPEND kept ${source})
    endforeach()
    # A target without thread tests keeps its sources (CMake refuses a target with none)
    # and is left out of the build.
    if(NOT hasThreadTests)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  endif()
  # CTest starts each case as a process of its own. Linked as a position-dependent program,
  # a test executable needs none of the millions of relocations that the sanitizers' data
  # brings to each start.
  if(QUENBY_SANITIZER STREQUAL "address")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  # In the sanitizer builds a test file's own code is not optimised (the libraries it
  # exercises are): it compiles in little more than half the time, and the cases spend
  # their time in the libraries. Sixteen files to a unity batch share the parsing of the
  # test frameworks' headers.
  if(QUENBY_SANITIZER)
    target_compile_options(${target} PRIVATE -O0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  endif()
  set(groups
    "SlowTiming|slow-timing|*SlowTiming.*:*SlowTiming/*"
    "Timing|timing|*Timing.*:*Timing/*:-*SlowTiming.*:*SlowTiming/*"
    "Threads|threads|*Threads.*:*Threads/*"
    "Slow|slow|*Slow.*:*Slow/*"
    "Conformance|conformance|*Conformance.*:*Conformance/*"
    "Plain||-*Timing.*:*Timing/*:*Threads.*:*Threads/*:*Slow.*:*Slow/*:*Conformance.*:*Conformance/*")
  foreach(group IN LISTS groups)
    string(REPLACE "|" ";" parts "${group}")
    list(GET parts 0 name)
    list(GET parts 1 label)
    list(GET parts 2 filter)
    set(props TIMEOUT 600)
    if(label)
      list(APPEND props LABELS ${label})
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

# Resources: the build stages them into one folder of the build tree, where programs and
# tests find them beside their executables (platform/AppFolders.h), and installs them into
# the data folder. Building anything that links platform stages them first.
include(GNUInstallDirs)
set(QUENBY_RESOURCE_DIR ${CMAKE_BINARY_DIR}/share/quenby)
set(QUENBY_RESOURCE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quenby)

# quenby_add_resource(<file> [NAME <name>] [DEPENDS <target>...]): stages the file (made
# by the DEPENDS targets when it is generated) as <name>, its own name by default.
function(quenby_add_resource file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "DEPENDS")
  if(NOT arg_NAME)
    get_filename_component(arg_NAME ${file} NAME)
  endif()
  set(staged ${QUENBY_RESOURCE_DIR}/${arg_NAME})
  string(MAKE_C_IDENTIFIER "resource_${arg_NAME}" target)
  add_custom_command(OUTPUT ${staged}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENBY_RESOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${staged}
    DEPENDS ${file} ${arg_DEPENDS}
    COMMENT "Staging resource ${arg_NAME}")
  add_custom_target(${target} DEPENDS ${staged})
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  add_dependencies(quenby_resources ${target})
  install(FILES ${file} DESTINATION ${QUENBY_RESOURCE_INSTALL_DIR} RENAME ${arg_NAME})
endfunction()
