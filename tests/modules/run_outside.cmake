# Installs the build into a fresh prefix, then builds a driver's module and
# a program that loads it against that prefix alone, with CMake
# (media_process_add_module) and with pkg-config's flags on plain cc
# lines, and runs the program on each module.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -DC_FLAGS=... -DLINKER_FLAGS=... -P run_outside.cmake
# (the build's own compilers and flags: a sanitized kit needs its runtime)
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
  "-DCMAKE_C_FLAGS=${C_FLAGS} -Wall -Wextra -Werror"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/load_module ${WORK}/build/outside_drv.ko)

# A module's dynamic symbols: its export, not its other global.
find_program(NM nm REQUIRED)
function(check_exports ko)
  execute_process(COMMAND ${NM} -D --defined-only ${ko}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed OR NOT symbols MATCHES "outside_channel" OR
     symbols MATCHES "outside_width")
    message(FATAL_ERROR "${ko} should export outside_channel alone:\n${symbols}")
  endif()
endfunction()
check_exports(${WORK}/build/outside_drv.ko)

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
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
file(MAKE_DIRECTORY ${WORK}/pkg-config)
run(${C_COMPILER} ${c_flags} -Wall -Wextra -Werror -o ${WORK}/pkg-config/outside_drv.ko
  ${source}/outside_drv.c ${flags_media_process_module})
# The same flags reach no header but the package's: neither the C
# library's nor the system's user-space kernel headers.
foreach(header stdio.h linux/input.h)
  string(MAKE_C_IDENTIFIER ${header} stem)
  file(WRITE ${WORK}/pkg-config/${stem}.c
    "#include <linux/module.h>\n#include <${header}>\nMODULE_LICENSE(\"GPL\");\n")
  execute_process(COMMAND ${C_COMPILER} ${c_flags} -fsyntax-only
      ${WORK}/pkg-config/${stem}.c ${flags_media_process_module}
    RESULT_VARIABLE found OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT found OR NOT err MATCHES "${header}")
    message(FATAL_ERROR "a module's build with pkg-config's flags reached "
      "<${header}>:\n${err}")
  endif()
endforeach()
# A sanitized kit's C++ runtime parts come with the C++ driver's link.
set(link_driver ${C_COMPILER})
if(LINKER_FLAGS MATCHES "-fsanitize")
  set(link_driver ${CXX_COMPILER})
endif()
execute_process(COMMAND ${PKG_CONFIG} --cflags media_process
  OUTPUT_VARIABLE kit_cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(kit_cflags UNIX_COMMAND "${kit_cflags}")
run(${C_COMPILER} ${c_flags} -Wall -Wextra -Werror -c
  -o ${WORK}/pkg-config/load_module.o ${source}/load_module.c ${kit_cflags})
run(${link_driver} ${c_flags} -o ${WORK}/pkg-config/load_module
  ${WORK}/pkg-config/load_module.o ${flags_media_process} ${linker_flags})
run(${WORK}/pkg-config/load_module ${WORK}/pkg-config/outside_drv.ko)
check_exports(${WORK}/pkg-config/outside_drv.ko)
