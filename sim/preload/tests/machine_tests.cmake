# Every process under media_process_run shares one machine: real programs
# through shells and shims, machines served under a name and joined, the
# calls at their limits.  machine_test.sh runs each case; a case that
# cannot run here (no python3, not root) exits 77 and is skipped.

add_executable(media_preload_limits_client limits_client.c)
add_executable(media_preload_sharing_client sharing_client.c)
add_executable(media_preload_node_client node_client.c)
add_executable(media_preload_daemon_client daemon_client.c)
# The machine under long load, and the cost of its connections.
add_executable(media_preload_load_client load_client.c)
# Programs as a terminal starts them: descriptors 3 and above closed.
add_executable(media_preload_clean_fds clean_fds.c)
foreach(client media_preload_limits_client media_preload_sharing_client
    media_preload_node_client media_preload_daemon_client
    media_preload_load_client)
  # Built as a user builds: the public header alone.
  target_include_directories(${client} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${client} PRIVATE Threads::Threads)
endforeach()
# One that speaks to the machine itself, to stop in the middle of a
# call.
add_executable(media_preload_stalled_client stalled_client.cpp)
target_include_directories(media_preload_stalled_client PRIVATE
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(media_preload_stalled_client PRIVATE
  media_machine_wire)

set(machine_cases
  # Real programs.
  sh_pipeline bash_pipeline bash_builtin_write bind_then_read trace_programs
  fork_share
  seek_shared vfork paths ls_nodes create_at_node setup_once reopen
  # Machines with a name, and many processes at once.
  join names serve_signals group_signals terminal_keys machine_killed machine_stopped
  name_rule leftovers shared_tmp other_users_machine parallel load load_minute
  killed_mid_call stalled_seek sleeping_line oops_in_call oops_in_open
  oops_in_release
  # The machine under a long load, and what a connection costs it.
  soak soak_long connection_memory
  # The calls at their limits.
  limits_bad_paths limits_bad_records limits_access_modes limits_o_path
  limits_fd_limit limits_close_range_race limits_signal_write
  limits_fork_threads limits_many_files limits_many_callers limits_seccomp
  limits_connection_taken
  log_after_close_range log_slow_file setup_unreadable
  own_preload constructors asan_client valgrind_client
  setuid_warning nodes_in_calls rdwr_unread foreign_programs
  env_cleared
  # From a clean descriptor table, as from a terminal.
  clean_shells clean_daemon tail_follow kernel_lists
  # The installed launcher.
  install_odd_path install_layout)
set(python_cases env_shebang shim subprocess kernel_answers)
if(NOT MEDIA_PYTHON3)
  message(STATUS "python3 not found: the tests ${python_cases} of media_process_run are skipped")
  set(MEDIA_PYTHON3 "")
endif()

# A driver's module that registers nodes in its calls, where the suite
# builds the drivers' modules.
set(registrar_module "")
if(TARGET registrar)
  set(registrar_module "$<TARGET_FILE:registrar>")
endif()

# A driver's module whose bind oopses, and one whose open and release
# do.
set(oops_module "")
if(TARGET oops_bind)
  set(oops_module "$<TARGET_FILE:oops_bind>")
endif()
set(oops_file_module "")
if(TARGET oops_file)
  set(oops_file_module "$<TARGET_FILE:oops_file>")
endif()

foreach(case ${machine_cases} ${python_cases})
  add_test(NAME preload_${case}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/machine_test.sh ${case})
  set(timeout 60)
  if(case MATCHES "^(install_|limits_|load_minute|soak$)")
    set(timeout 180)
  elseif(case STREQUAL "soak_long")
    set(timeout 900)
  endif()
  set_tests_properties(preload_${case} PROPERTIES LABELS unit
    TIMEOUT ${timeout} SKIP_RETURN_CODE 77
    ENVIRONMENT "RUN=$<TARGET_FILE:media_process_run>;SIM=$<TARGET_FILE:media_process_sim>;HERE=${CMAKE_CURRENT_SOURCE_DIR};LIMITS=$<TARGET_FILE:media_preload_limits_client>;SHARING=$<TARGET_FILE:media_preload_sharing_client>;DAEMON=$<TARGET_FILE:media_preload_daemon_client>;CLEAN=$<TARGET_FILE:media_preload_clean_fds>;CLIENT=$<TARGET_FILE:media_preload_c_client>;PYTHON=${MEDIA_PYTHON3};BUILD=${PROJECT_BINARY_DIR};CC=${CMAKE_C_COMPILER};VERSION=${PROJECT_VERSION};NODES=$<TARGET_FILE:media_preload_node_client>;REGISTRAR=${registrar_module};STALLED=$<TARGET_FILE:media_preload_stalled_client>;LOAD=$<TARGET_FILE:media_preload_load_client>;OOPS_MODULE=${oops_module};OOPS_FILE=${oops_file_module}")
endforeach()
# The minute of load runs when asked for (MEDIA_LONG=1 ctest -R
# preload_load_minute); the suite runs the short form.
# So do the ten minutes of soak (MEDIA_LONG=1 ctest -R preload_soak_long).
# The soak compares its rate over time: no other test runs beside it.
set_tests_properties(preload_soak preload_soak_long PROPERTIES
  RUN_SERIAL TRUE LABELS "unit;load")
# Where it fails it makes a name in the real /dev for a moment (and takes
# it away): no other test runs meanwhile.
set_tests_properties(preload_create_at_node PROPERTIES RUN_SERIAL TRUE)
