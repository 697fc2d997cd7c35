# Installs the build into a fresh prefix and checks that every installed program finds
# each library it needs there (ldd names none "not found"): a program that starts from a
# build tree may still miss a companion library of ours once installed.
# -DBUILD=<build tree> -DPREFIX=<a folder of its own>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
file(GLOB programs "${PREFIX}/bin/*" "${PREFIX}/libexec/quenby/*")
if(NOT programs)
  message(FATAL_ERROR "nothing was installed into ${PREFIX}")
endif()
set(missing "")
foreach(program IN LISTS programs)
  execute_process(COMMAND ldd "${program}" OUTPUT_VARIABLE libraries ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]*not found" lost "${libraries}")
  foreach(line IN LISTS lost)
    string(STRIP "${line}" line)
    string(APPEND missing "\n  ${program}: ${line}")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "installed programs miss libraries:${missing}")
endif()
