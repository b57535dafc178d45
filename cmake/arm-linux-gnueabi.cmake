# The chip's own word size and instruction set: 32-bit ARMv6 in ARM state,
# built with Debian's arm-linux-gnueabi cross compiler.  Programs are linked
# statically, so that qemu-arm runs them without a target root file system.
#
#   cmake -S . -B build/arm -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
#
# The presets' "arm" entry does just that.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MEDIA_ARM_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${MEDIA_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MEDIA_ARM_TRIPLE}-g++)
# Found by name beside the compilers; the module's `ld -r` uses it.
set(CMAKE_LINKER ${MEDIA_ARM_TRIPLE}-ld CACHE FILEPATH "target linker")
set(CMAKE_AR ${MEDIA_ARM_TRIPLE}-ar CACHE FILEPATH "target archiver")
set(CMAKE_RANLIB ${MEDIA_ARM_TRIPLE}-ranlib CACHE FILEPATH "target ranlib")
# The module's object keeps only its exports global (objcopy); a test reads
# the library's symbols (nm).
set(CMAKE_OBJCOPY ${MEDIA_ARM_TRIPLE}-objcopy CACHE FILEPATH "target objcopy")
set(CMAKE_NM ${MEDIA_ARM_TRIPLE}-nm CACHE FILEPATH "target nm")

set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under user-mode emulation; ctest and test discovery
# both go through it.
find_program(MEDIA_QEMU_ARM qemu-arm)
if(MEDIA_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MEDIA_QEMU_ARM})
endif()

# Headers and libraries come from the target's tree only; programs from the
# workstation.
set(CMAKE_FIND_ROOT_PATH /usr/${MEDIA_ARM_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
