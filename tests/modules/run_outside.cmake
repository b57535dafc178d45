# Installs the build into a fresh prefix, then builds a driver's module and
# a program that loads it against that prefix alone, with CMake
# (media_process_add_module) and with pkg-config's flags on plain cc
# lines, and runs the program on each module.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -P run_outside.cmake
cmake_minimum_required(VERSION 3.25)

set(source ${CMAKE_CURRENT_LIST_DIR}/outside)
file(REMOVE_RECURSE ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    list(JOIN ARGN " " shown)
    message(FATAL_ERROR "failed: ${shown}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${WORK}/prefix
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror")
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/load_module ${WORK}/build/outside_drv.ko)

# The same with pkg-config, two cc lines.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/lib/pkgconfig)
foreach(pc media_process_module media_process)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${pc}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "pkg-config ${pc} failed")
  endif()
  separate_arguments(flags_${pc} UNIX_COMMAND "${flags}")
endforeach()
file(MAKE_DIRECTORY ${WORK}/pkg-config)
run(${C_COMPILER} -Wall -Wextra -Werror -o ${WORK}/pkg-config/outside_drv.ko
  ${source}/outside_drv.c ${flags_media_process_module})
run(${C_COMPILER} -Wall -Wextra -Werror -o ${WORK}/pkg-config/load_module
  ${source}/load_module.c ${flags_media_process})
run(${WORK}/pkg-config/load_module ${WORK}/pkg-config/outside_drv.ko)
