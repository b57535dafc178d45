# media_process_add_module(NAME SOURCES...): builds NAME.ko, a driver's
# loadable module, from C sources that include the kernel's headers
# (<linux/module.h> and the rest) and media_process.h, for host_insmod.
#
# The module is a shared object whose name is NAME (KBUILD_MODNAME).  Its
# symbols from outside are resolved when it is loaded, against the kernel
# services and the exports of media_process and of the modules loaded
# before it.  Only its EXPORT_SYMBOL names stay global (the version script
# of media_process::module), and -Bsymbolic binds its own references inside
# it, whatever other modules define.  Included by the installed package and by the project's
# own build, which provide the target media_process::module.
function(media_process_add_module name)
  if(NOT ARGN)
    message(FATAL_ERROR "media_process_add_module(${name}): no sources")
  endif()
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".ko"
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${name} PRIVATE KBUILD_MODNAME="${name}")
  # __FILE__ from the project's top, as kbuild gives it from the kernel's:
  # WARN_ON and BUG_ON reports name the file so.
  target_compile_options(${name} PRIVATE
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_link_libraries(${name} PRIVATE media_process::module)
endfunction()

# media_process_add_model(NAME SOURCES...): builds NAME.so, a register
# model for a device's block, from C sources that include media_host.h:
# a plain shared object defining struct host_reg_model media_host_model,
# which the simulator's model command loads.  Its host_* calls are
# resolved against the program that loads it.
function(media_process_add_model name)
  if(NOT ARGN)
    message(FATAL_ERROR "media_process_add_model(${name}): no sources")
  endif()
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PRIVATE
    $<TARGET_PROPERTY:media_process::media_process,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
