# A packager splits the installed tree by component: runtime, development
# and examples together must install every file the whole install does
# (a rule without its component would be left out of every package), and
# each file must be in the component its place calls for.
#
#   cmake -DBUILD_DIR=<build tree> -DWORK=<scratch folder> -P install_components.cmake

cmake_minimum_required(VERSION 3.25)

set(components runtime development examples)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR}
    --prefix ${WORK}/whole
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the install of ${BUILD_DIR} failed")
endif()
file(GLOB_RECURSE whole RELATIVE ${WORK}/whole LIST_DIRECTORIES false
  ${WORK}/whole/*)
if(NOT whole)
  message(FATAL_ERROR "the install of ${BUILD_DIR} installed nothing")
endif()

set(split "")
set(misplaced "")
foreach(component IN LISTS components)
  set(prefix ${WORK}/${component})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR}
      --prefix ${prefix} --component ${component}
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the install of component ${component} failed")
  endif()
  file(GLOB_RECURSE files RELATIVE ${prefix} LIST_DIRECTORIES false
    ${prefix}/*)
  foreach(f IN LISTS files)
    # Where a file goes tells its component.
    if(f MATCHES "^share/doc/[^/]+/examples/")
      set(want examples)
    elseif(f MATCHES "^(bin|share/man)/" OR f MATCHES "\\.so(\\.[0-9.]+)?$")
      set(want runtime)
    else()
      set(want development)
    endif()
    if(NOT want STREQUAL component)
      string(APPEND misplaced "\n  ${f}: in ${component}, belongs in ${want}")
    endif()
  endforeach()
  list(APPEND split ${files})
endforeach()

if(split)
  list(REMOVE_ITEM whole ${split})
endif()
set(wrong "")
foreach(f IN LISTS whole)
  string(APPEND wrong "\n  ${f}: in no component (the rule names none)")
endforeach()
string(APPEND wrong "${misplaced}")
if(wrong)
  message(FATAL_ERROR "the components do not split the install:${wrong}")
endif()
