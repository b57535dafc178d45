# Programs whose calls sleep in a driver: the chip example's device under
# media_process_run, its block's model on the machine's real clock.  Each
# case is one run of waiting_client, from a clean descriptor table.
if(NOT TARGET example_chip OR NOT TARGET example_chip_model)
  return()
endif()

add_executable(media_preload_waiting_client waiting_client.c)
target_include_directories(media_preload_waiting_client PRIVATE
  ${PROJECT_SOURCE_DIR}/sim/examples/driver)
target_link_libraries(media_preload_waiting_client PRIVATE Threads::Threads)

# The machine's board: the block, its model, its driver.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/example_chip_board.sim
  CONTENT "device example_chip mem=0xe0400000+0x1000 irq=50
model example_chip $<TARGET_FILE:example_chip_model>
insmod $<TARGET_FILE:example_chip>
")

set(waiting_cases frame eintr restart process nonblock killed programs
  many)
# A joined simulator waiting in a device's read, the machine served on.
add_test(NAME preload_wait_sim_read
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/sim_wait_test.sh)
set_tests_properties(preload_wait_sim_read PROPERTIES LABELS unit TIMEOUT 90
  ENVIRONMENT "RUN=$<TARGET_FILE:media_process_run>;SIM=$<TARGET_FILE:media_process_sim>;BOARD=${CMAKE_CURRENT_BINARY_DIR}/example_chip_board.sim;CLIENT=$<TARGET_FILE:media_preload_waiting_client>")
foreach(case ${waiting_cases})
  add_test(NAME preload_wait_${case}
    COMMAND $<TARGET_FILE:media_process_run>
      --setup ${CMAKE_CURRENT_BINARY_DIR}/example_chip_board.sim
      $<TARGET_FILE:media_preload_clean_fds>
      $<TARGET_FILE:media_preload_waiting_client> ${case})
  set_tests_properties(preload_wait_${case} PROPERTIES LABELS unit
    TIMEOUT 60)
endforeach()

# The same from Python, where there is one.
if(MEDIA_PYTHON3)
  add_test(NAME preload_wait_python
    COMMAND $<TARGET_FILE:media_process_run>
      --setup ${CMAKE_CURRENT_BINARY_DIR}/example_chip_board.sim
      ${MEDIA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/waiting.py)
  set_tests_properties(preload_wait_python PROPERTIES LABELS unit
    TIMEOUT 60)
endif()
