# Writes the driver revision header: "g" and the first seven hexadecimal
# digits of the source's commit, or g0000000 outside a git checkout.
# The file is rewritten only when the revision changes.
set(rev "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE res ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(res EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${out}" 0 7 rev)
  endif()
endif()
set(text "/* Made by the build: the source's revision. */\n#define MEDIA_DRIVER_REVISION \"g${rev}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
