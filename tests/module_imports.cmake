# The module allocates nothing and uses no C or C++ run-time library: every
# symbol its relocatable object needs from outside must be a kernel service
# the module is written against, a helper the kernel itself provides for
# compiled code, or a sanitizer's instrumentation.
#
#   cmake -DNM=<nm> -DOBJECT=<media_process.ko.o> -P module_imports.cmake

cmake_minimum_required(VERSION 3.25)

# The kernel services, by name.
set(kernel_services
  # log, formatted printing and strings
  printk snprintf strcmp strlen memcpy memset memmove
  # misc device, proc entry and sequence file
  misc_register misc_deregister create_proc_entry remove_proc_entry
  seq_open seq_read seq_lseek seq_release seq_printf
  # clock, device memory, locks, time of day
  clk_get clk_enable clk_get_rate __arm_ioremap __iounmap
  # the accessors' way to devices' register blocks (readl's, inline)
  __iomem_window_start __iomem_window_end __iomem_read __iomem_write
  __mutex_init mutex_lock mutex_unlock down up do_gettimeofday
  # copies from and to the calling process (the out-of-line halves of
  # copy_from_user and copy_to_user, as the kernel names them)
  __copy_from_user __copy_to_user
  # modules: the notifier of their removal, the module of an address
  register_module_notifier unregister_module_notifier __module_address
  # tracepoints: their probes, at a pass with the key on
  tracepoint_funcs)
# Provided to compiled code by the kernel's own library or the linker: the
# ARM division and run-time helpers, the stack protector, the GOT.
set(compiler_helpers_regex
  "^(__aeabi_[a-z0-9_]+|__stack_chk_fail|__stack_chk_guard|_GLOBAL_OFFSET_TABLE_)$")
# What the sanitizer and fuzzing builds add to every object; UBSan's check
# of calls through function pointers compares the callee's type
# information.
set(instrumentation_regex
  "^(__asan_|__ubsan_|__tsan_|__sanitizer_|__sancov_|vtable for __cxxabiv1::__function_type_info$)")

if(NOT NM OR NOT EXISTS "${OBJECT}")
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECT=<object> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(COMMAND ${NM} -u -C ${OBJECT}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${OBJECT}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(foreign)
set(count 0)
foreach(line IN LISTS lines)
  # "  U name(arguments)" or "  U name"
  if(NOT line MATCHES "^ *U (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\\(.*$" "" name "${symbol}")
  math(EXPR count "${count} + 1")
  if(name IN_LIST kernel_services OR name MATCHES "${compiler_helpers_regex}"
     OR name MATCHES "${instrumentation_regex}")
    continue()
  endif()
  list(APPEND foreign "${symbol}")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${OBJECT} needs nothing from outside: not the module?")
endif()
if(foreign)
  list(JOIN foreign "\n  " shown)
  message(FATAL_ERROR "${OBJECT} needs what no kernel provides:\n  ${shown}")
endif()
message(STATUS "${OBJECT}: ${count} symbols from outside, all kernel services")
