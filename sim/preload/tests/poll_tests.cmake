# Programs waiting on nodes under media_process_run: poll, ppoll, select,
# pselect and epoll on the chip example's device, a device whose
# readiness the program sets (poll_waker.c) and a pipe at once.
media_process_add_module(poll_waker poll_waker.c)
add_executable(media_preload_poll_client poll_client.c)
target_include_directories(media_preload_poll_client PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(media_preload_poll_client PRIVATE Threads::Threads)

# The chip's block with its model, then the drivers.  The programs start
# from a clean descriptor table, as from a terminal.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/poll_setup.sim CONTENT
"device example_chip mem=0xe0400000+0x1000 irq=50
model example_chip $<TARGET_FILE:example_chip_model>
insmod $<TARGET_FILE:example_chip>
insmod $<TARGET_FILE:poll_waker>
")
foreach(case poll ppoll select pselect epoll epoll_modes fork without_poll
    interrupted sigio)
  add_test(NAME preload_poll_${case}
    COMMAND media_preload_clean_fds $<TARGET_FILE:media_process_run> --setup ${CMAKE_CURRENT_BINARY_DIR}/poll_setup.sim
      -- $<TARGET_FILE:media_preload_poll_client> ${case})
  set_tests_properties(preload_poll_${case} PROPERTIES LABELS unit TIMEOUT 60)
endforeach()

# Python's select.poll and select.epoll on the same devices.
if(MEDIA_PYTHON3)
  add_test(NAME preload_poll_python
    COMMAND media_preload_clean_fds $<TARGET_FILE:media_process_run> --setup ${CMAKE_CURRENT_BINARY_DIR}/poll_setup.sim
      -- ${MEDIA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/poll_nodes.py)
  set_tests_properties(preload_poll_python PROPERTIES LABELS unit TIMEOUT 60)
endif()

# Two programs joined to one served machine: one waits, the other wakes.
add_test(NAME preload_poll_joined
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/poll_join_test.sh)
set_tests_properties(preload_poll_joined PROPERTIES LABELS unit TIMEOUT 60
  ENVIRONMENT "RUN=$<TARGET_FILE:media_process_run>;CLIENT=$<TARGET_FILE:media_preload_poll_client>;CLEAN=$<TARGET_FILE:media_preload_clean_fds>;SETUP=${CMAKE_CURRENT_BINARY_DIR}/poll_setup.sim")

# On the virtual clock: a program's wait in poll lets it move on.
add_test(NAME preload_poll_virtual
  COMMAND media_preload_clean_fds $<TARGET_FILE:media_process_run> --virtual-time
    --setup ${CMAKE_CURRENT_BINARY_DIR}/poll_setup.sim
    -- $<TARGET_FILE:media_preload_poll_client> virtual)
set_tests_properties(preload_poll_virtual PROPERTIES LABELS unit TIMEOUT 60)
