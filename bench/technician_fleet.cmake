glim_bench(technician_fleet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/technician_fleet.cpp
  LIBS App app_testing standin_core standin_core_control)
if(TARGET technician_fleet)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(technician_fleet PRIVATE -Wl,--no-as-needed)
endif()
