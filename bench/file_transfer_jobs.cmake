glim_bench(file_transfer_jobs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer_jobs.cpp
  LIBS App standin_core standin_core_control)
if(TARGET file_transfer_jobs)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(file_transfer_jobs PRIVATE -Wl,--no-as-needed)
endif()
