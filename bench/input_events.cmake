glim_bench(input_events SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/input_events.cpp
  LIBS App standin_core standin_core_control)
if(TARGET input_events)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(input_events PRIVATE -Wl,--no-as-needed)
endif()
