# The library's global symbols follow the kernel's boundary: the module's
# object keeps global exactly the functions it exports, and the library
# adds only the host kit (host_*), the imitated kernel services under their
# kernel names, and platform code inside its namespace.
#
#   cmake -DNM=nm -DLIBRARY=libmedia_process.a -DMODULE=media_process.ko.o
#         -DSOURCE_DIR=<project> -P check_symbols.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY MODULE SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Function names declared at the start of a line of a header, after a type.
function(declared_functions out)
  set(names)
  foreach(header ${ARGN})
    file(STRINGS ${header} lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^#")
        continue()
      endif()
      if(line MATCHES "^[A-Za-z_][A-Za-z0-9_ \t*]*[ \t*]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# "T name" pairs of the defined global symbols, demangled.
function(global_symbols out file)
  execute_process(COMMAND ${NM} -g --defined-only -C ${file}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The exported functions: the public header's list of them.
file(STRINGS ${SOURCE_DIR}/include/media_process.h lines)
set(exported)
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "Functions exported to other drivers")
    set(in_list TRUE)
  elseif(line MATCHES "Layout checks")
    set(in_list FALSE)
  elseif(in_list AND line MATCHES "^[A-Za-z_][A-Za-z0-9_ \t*]*[ \t*]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH exported count)
if(count LESS 20)
  message(FATAL_ERROR "media_process.h: only ${count} exported functions found")
endif()

# Names of the user copies' helpers, which are to move into the platform's
# namespace when the copies are rewritten; until then the only exception.
set(pending kx_uaccess_armed kx_uaccess_arm kx_user_writable kx_probe_write
  kx_copy_guarded)

set(failures)

# 1. The module's object: its exports, all of them, and nothing else.
global_symbols(module_globals ${MODULE})
foreach(name IN LISTS module_globals)
  if(NOT name IN_LIST exported)
    list(APPEND failures "the module's object has '${name}' global, not exported")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST module_globals)
    list(APPEND failures "the module's object lacks its export '${name}'")
  endif()
endforeach()

# 2. The library.  Kernel services: what the imitated kernel headers
# declare, except the imitation's own helpers (kx_...), which belong in its
# namespace.
file(GLOB kernel_headers ${SOURCE_DIR}/platform/include/linux/*.h
                         ${SOURCE_DIR}/platform/include/asm/*.h)
declared_functions(kernel ${kernel_headers})
list(FILTER kernel EXCLUDE REGEX "^_*kx_")

global_symbols(library_globals ${LIBRARY})
foreach(name IN LISTS library_globals)
  # A C++ function's own name, without its parameters.
  string(REGEX REPLACE "\\(.*$" "" base "${name}")
  if(base IN_LIST exported OR base MATCHES "^host_[a-z0-9_]+$"
     OR base IN_LIST kernel OR base IN_LIST pending)
    continue()
  endif()
  # The platform's namespace, and the standard library's instantiations
  # made by the platform's code.
  # (A template function's name begins with its return type.)
  if(name MATCHES "^((typeinfo|typeinfo name|vtable|VTT|guard variable|construction vtable) for )?([^<(]* )?(kx|std|__gnu_cxx)::")
    continue()
  endif()
  # The compiler's own: the personality routine's reference, clang's
  # terminate helper, and what the sanitizers add to instrumented code.
  if(name MATCHES "^DW\\.ref\\." OR name STREQUAL "__clang_call_terminate" OR
     name MATCHES "^_*(asan|odr_asan|tsan|ubsan|sancov|sanitizer)")
    continue()
  endif()
  list(APPEND failures "the library has '${name}' global")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "global symbols beyond the module's boundary:\n  ${text}")
endif()
list(LENGTH library_globals n)
message(STATUS "${count} exports; ${n} global symbols of the library, all allowed")
