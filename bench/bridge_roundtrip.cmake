glim_bench(bridge_roundtrip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bridge_roundtrip.cpp
  LIBS App standin_core standin_core_control)
if(TARGET bridge_roundtrip)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(bridge_roundtrip PRIVATE -Wl,--no-as-needed)
endif()
