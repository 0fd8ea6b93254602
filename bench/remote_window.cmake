glim_bench(remote_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_window.cpp
  LIBS App standin_core standin_core_control)
if(TARGET remote_window)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(remote_window PRIVATE -Wl,--no-as-needed)
endif()
