# Makes the module's object as the kernel sees a module: every function and
# datum local except what the module exports and its record __this_module.
# The exported names are the ones its EXPORT_SYMBOL entries wrote into
# kx_ksymtab_strings.
#
#   cmake -DOBJCOPY=objcopy -DINPUT=media_process.o
#         -DOUTPUT=media_process.ko.o -P localize_module.cmake
foreach(var OBJCOPY INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "localize_module: ${var} is not set")
  endif()
endforeach()

set(strings ${OUTPUT}.ksymtab_strings)
execute_process(
  COMMAND ${OBJCOPY} -O binary --only-section=kx_ksymtab_strings
          ${INPUT} ${strings}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "localize_module: cannot read the export table of ${INPUT}")
endif()
file(STRINGS ${strings} exports)
if(NOT exports)
  message(FATAL_ERROR "localize_module: ${INPUT} exports nothing")
endif()
# And the module's record, through which the loader starts and stops it.
list(APPEND exports __this_module)
list(SORT exports)
list(JOIN exports "\n" text)
file(WRITE ${OUTPUT}.exports "${text}\n")

execute_process(
  COMMAND ${OBJCOPY} --keep-global-symbols=${OUTPUT}.exports ${INPUT} ${OUTPUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "localize_module: ${OBJCOPY} failed on ${INPUT}")
endif()
