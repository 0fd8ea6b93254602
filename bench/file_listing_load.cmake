glim_bench(file_listing_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_listing_load.cpp
  LIBS App standin_core nlohmann_json::nlohmann_json)
if(TARGET file_listing_load)
  # The core is found among the process's symbols, as in the runner.
  target_link_options(file_listing_load PRIVATE -Wl,--no-as-needed)
endif()
