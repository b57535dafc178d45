# The kernel services (platform/kernel) are what a module links: none of
# them includes the host kit's header, which is the kit's own layer
# (platform/host) over them.
#
#   cmake -DSOURCE_DIR=<project> -P kernel_layer_without_kit.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB sources ${SOURCE_DIR}/platform/kernel/*.cpp
                  ${SOURCE_DIR}/platform/kernel/*.h
                  ${SOURCE_DIR}/platform/kernel/*.def)
set(found)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]media_host\\.h[>\"]")
  if(lines)
    list(APPEND found ${source})
  endif()
endforeach()
if(NOT sources)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/platform/kernel")
endif()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "these include media_host.h:\n  ${shown}")
endif()
