glim_bench(terminal_output SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminal_output.cpp
  LIBS App standin_core standin_core_control util)
if(TARGET terminal_output)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(terminal_output PRIVATE -Wl,--no-as-needed)
endif()
