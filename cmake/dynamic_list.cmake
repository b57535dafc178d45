# Writes the dynamic list of a program that links the kit: the kernel
# services the platform defines (KX_SERVICE lines of kernel_services.def)
# and media_process's exports, so that the program's dynamic symbol table
# holds them and a loaded module's references find them there.
#
#   cmake -DSERVICES=kernel_services.def -DEXPORTS=media_process.ko.o.exports
#         -DOUTPUT=media_process.dynlist -P dynamic_list.cmake
foreach(var SERVICES EXPORTS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dynamic_list: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${SERVICES} lines REGEX "^KX_SERVICE\\([A-Za-z0-9_]+\\)")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^KX_SERVICE\\(([A-Za-z0-9_]+)\\).*" "\\1" name "${line}")
  list(APPEND names ${name})
endforeach()
file(STRINGS ${EXPORTS} exports)
list(REMOVE_ITEM exports __this_module)
list(APPEND names ${exports})
if(NOT names)
  message(FATAL_ERROR "dynamic_list: no names in ${SERVICES} and ${EXPORTS}")
endif()
list(SORT names)
list(JOIN names ";\n  " text)
file(WRITE ${OUTPUT}.new "{\n  ${text};\n};\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
