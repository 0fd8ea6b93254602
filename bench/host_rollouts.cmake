glim_bench(host_rollouts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_rollouts.cpp LIBS App)
if(TARGET host_rollouts)
  target_link_options(host_rollouts PRIVATE -Wl,--no-as-needed)
endif()
