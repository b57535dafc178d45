# Every test of the build has a name that `ctest -R NAME` takes as it is
# pasted from `ctest -N`: letters, digits and `_ . / -` only, so no blank,
# bracket or regular-expression sign can cut or widen the match.  A
# parameterised test ending in a bare number was instantiated without a
# name generator, and its number says nothing about its row (`/1` also
# selects `/10`).
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P ctest_names.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CTEST} -N
  WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} failed (${status}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
set(seen 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  # ctest marks a disabled test after its name.
  string(REGEX REPLACE " \\(Disabled\\)$" "" name "${name}")
  set(seen 1)
  if(NOT name MATCHES "^[A-Za-z0-9_./-]+$")
    string(APPEND bad "\n  not a plain word: ${name}")
  elseif(name MATCHES "/[0-9]+$")
    string(APPEND bad "\n  a row by number, not by name: ${name}")
  endif()
endforeach()

if(NOT seen)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} listed no test:\n${listing}")
endif()
if(bad)
  message(FATAL_ERROR "test names that ctest -R cannot take as pasted:${bad}")
endif()
