glim_bench(session_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_frames.cpp
  LIBS App standin_core standin_core_control)
if(TARGET session_frames)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(session_frames PRIVATE -Wl,--no-as-needed)
endif()
