glim_bench(picture_pipeline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/picture_pipeline.cpp
  LIBS App standin_core standin_core_control)
if(TARGET picture_pipeline)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(picture_pipeline PRIVATE -Wl,--no-as-needed)
endif()
