# Every function a kernel header declares out of line, and every datum it
# declares extern, has its line in platform/kernel/kernel_services.def:
# otherwise a module that uses it is refused as needing an unknown symbol.
#
#   cmake -DSOURCE_DIR=<project> -P services_listed.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB headers ${SOURCE_DIR}/platform/include/linux/*.h
                  ${SOURCE_DIR}/platform/include/asm/*.h)
file(STRINGS ${SOURCE_DIR}/platform/kernel/kernel_services.def lines
  REGEX "^KX_(LIBC_)?SERVICE\\(")
set(listed)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^KX_(LIBC_)?SERVICE\\(([A-Za-z0-9_]+)\\).*" "\\2" name "${line}")
  list(APPEND listed ${name})
endforeach()

# A declaration at the start of a line: a type, the name, its parameters;
# not static (inline ones are no symbols), not a typedef.
set(function "^[A-Za-z_][A-Za-z0-9_ \t*]*[ \t*]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
set(datum "^extern [A-Za-z_][A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*),")
set(missing)
set(count 0)
foreach(header ${headers})
  # One line for each logical line: a macro's continued lines are joined
  # to its #define, which is skipped.
  file(READ ${header} text)
  string(REPLACE ";" "," text "${text}")
  string(REGEX REPLACE "\\\\\n" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(in_namespace FALSE)
  foreach(line IN LISTS lines)
    # The platform's own C++ helpers are no services.
    if(line MATCHES "^namespace ")
      set(in_namespace TRUE)
    elseif(line MATCHES "^} /\\* namespace")
      set(in_namespace FALSE)
    endif()
    if(in_namespace OR line MATCHES "^(static|typedef|#)")
      continue()
    endif()
    if(line MATCHES "${datum}")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "${function}")
      set(name ${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    if(name STREQUAL "__attribute__" OR name STREQUAL "__lock_capability")
      continue() # the module's own record or a lock's annotation, not a service
    endif()
    math(EXPR count "${count} + 1")
    if(NOT name IN_LIST listed)
      get_filename_component(file ${header} NAME)
      list(APPEND missing "${name} (${file})")
    endif()
  endforeach()
endforeach()
if(count LESS 20)
  message(FATAL_ERROR "only ${count} kernel services found in the headers")
endif()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "kernel services missing from kernel_services.def:\n  ${text}")
endif()
message(STATUS "${count} kernel services declared, all listed")
