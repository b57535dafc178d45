# Installs the package into a fresh prefix, builds the driver programs of
# outside/ against it as a driver writer would, and runs them:
#   own_names  defines names the module keeps to itself; links, binds, 0;
#   user_space_only  calls no function of the module; links, loads it, 0;
#   null_bind  calls through a null bind entry; ends by signal 11 after
#              the oops report (the sanitizer's report may stand in for it).
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR OUTSIDE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${OUTSIDE_DIR} -B ${WORK_DIR}/build
  -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  # Named directly: a cross build finds packages in the target's tree only.
  -Dmedia_process_DIR=${prefix}/lib/cmake/media_process)
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

foreach(program own_names user_space_only)
  execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/build/${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program}: ${rc}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endforeach()

execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/build/null_bind
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(SANITIZED)
  # The sanitizer's runtime may report and exit in its own way.
  if(rc EQUAL 0)
    message(FATAL_ERROR "null_bind did not fail:\n${out}\n${err}")
  endif()
  return()
endif()
# execute_process names a signal where an exit status would be; qemu-arm
# passes the signal on by killing itself with it.
if(NOT rc MATCHES "Segmentation fault")
  message(FATAL_ERROR "null_bind: '${rc}', not signal 11\n${out}\n${err}")
endif()
foreach(expected
    "Unable to handle kernel NULL pointer dereference at virtual address 00000000\n"
    "\nInternal error: Oops:"
    "\nPC is at 0x0\n"
    "\nLR is at media_bind\\+0x[0-9a-f]+/0x[0-9a-f]+ \\[media_process\\]\n"
    "\nBacktrace:\n"
    "\\) from \\[<[0-9a-f]+>\\] \\(media_bind\\+0x[0-9a-f]+/0x[0-9a-f]+ \\[media_process\\]\\)"
    # media_control further down the chain (helpers between them may
    # have frames of their own when not inlined).
    "\\(media_bind\\+0x[0-9a-f]+/0x[0-9a-f]+ \\[media_process\\]\\) from (.|\n)*\\(media_control\\+0x")
  if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "null_bind: the report lacks '${expected}':\n${err}")
  endif()
endforeach()
if(out MATCHES "the bind returned")
  message(FATAL_ERROR "null_bind went on after the fault:\n${out}")
endif()
