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
# Only such lines are read: comments may hold ';' or '[', which lists take
# for their own.
function(declared_functions out)
  set(decl "^[A-Za-z_][A-Za-z0-9_ \t*]*[ \t*]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
  set(names)
  foreach(header ${ARGN})
    file(STRINGS ${header} lines REGEX "${decl}")
    foreach(line IN LISTS lines)
      if(line MATCHES "${decl}")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The defined global symbols of a file, as the linker sees them (mangled),
# or demangled with DEMANGLE.
function(global_symbols out file)
  set(demangle)
  if(ARGV2 STREQUAL "DEMANGLE")
    set(demangle -C)
  endif()
  execute_process(COMMAND ${NM} -g --defined-only ${demangle} ${file}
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

set(failures)

# 1. The module's object: its exports, all of them, and nothing else but
# its record, __this_module, as in every kernel module.
global_symbols(module_globals ${MODULE} DEMANGLE)
foreach(name IN LISTS module_globals)
  if(NOT name IN_LIST exported AND NOT name STREQUAL "__this_module")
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
# namespace; and the kernel's types, whose members the platform defines.
file(GLOB kernel_headers ${SOURCE_DIR}/platform/include/linux/*.h
                         ${SOURCE_DIR}/platform/include/asm/*.h)
declared_functions(kernel ${kernel_headers})
# ... and the data they declare (the parameters' operations).
foreach(header ${kernel_headers})
  file(STRINGS ${header} lines REGEX "^extern [A-Za-z_][A-Za-z0-9_ *]*[ *][A-Za-z_][A-Za-z0-9_]*;")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.*[ *]([A-Za-z_][A-Za-z0-9_]*);.*$" "\\1" name "${line}")
    list(APPEND kernel ${name})
  endforeach()
endforeach()
list(FILTER kernel EXCLUDE REGEX "^_*kx_")
set(kernel_types)
foreach(header ${kernel_headers})
  file(STRINGS ${header} lines REGEX "^struct [a-z_]+")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^struct ([a-z_]+)" type "${line}")
    list(APPEND kernel_types ${CMAKE_MATCH_1})
  endforeach()
endforeach()
list(FILTER kernel_types EXCLUDE REGEX "^_*kx_")

# A C++ name is judged by its mangled form, which starts with its scope:
# N<len>kx... the platform's namespace, St/Sa/Ss... and N9__gnu_cxx the
# standard library's (instantiated by the platform's code).  Typeinfo (TI,
# TS), vtables (TV), guard variables (GV) and local statics (Z) carry the
# scope of what they belong to; typeinfo of a function type (F), which
# instrumented code uses for its call checks, belongs to the compiler.
set(scope "(T[ISV]|GV)?Z?(N[rVKRO]*)?")
set(std_scope "S[tabsiod]|9__gnu_cxx")

global_symbols(library_globals ${LIBRARY})
foreach(name IN LISTS library_globals)
  if(name MATCHES "^_Z${scope}(${std_scope}|2kx)")
    continue()
  endif()
  # ... and the standard library's operator new and delete (placement
  # forms are emitted where used, unoptimised builds keeping them).
  if(name MATCHES "^_ZT[IS]P*F" OR name MATCHES "^_Z(nw|na|dl|da)")
    continue()
  endif()
  set(base "${name}")
  if(name MATCHES "^_Z${scope}([0-9]+)")
    # The first name of the mangled one: a function, or a kernel type.
    string(LENGTH "${CMAKE_MATCH_0}" skip)
    string(SUBSTRING "${name}" ${skip} ${CMAKE_MATCH_3} base)
    if(NOT CMAKE_MATCH_2 STREQUAL "" AND base IN_LIST kernel_types)
      continue()
    endif()
  endif()
  if(base IN_LIST exported OR base MATCHES "^host_[a-z0-9_]+$"
     OR base IN_LIST kernel
     OR base STREQUAL "__this_module")
    continue()
  endif()
  # The compiler's own: the personality routine's reference, clang's
  # terminate helper, and what the sanitizers add to instrumented code.
  if(name MATCHES "^DW\\.ref\\." OR name STREQUAL "__clang_call_terminate" OR
     name MATCHES "^_*(asan|odr_asan|tsan|ubsan|sancov|sanitizer)")
    continue()
  endif()
  execute_process(COMMAND c++filt "${name}" OUTPUT_VARIABLE shown
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT shown)
    set(shown "${name}")
  endif()
  list(APPEND failures "the library has '${shown}' global")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "global symbols beyond the module's boundary:\n  ${text}")
endif()
list(LENGTH library_globals n)
message(STATUS "${count} exports; ${n} global symbols of the library, all allowed")
