glim_bench(peers_view SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/peers_view.cpp
  LIBS App standin_core standin_core_control)
if(TARGET peers_view)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(peers_view PRIVATE -Wl,--no-as-needed)
endif()
