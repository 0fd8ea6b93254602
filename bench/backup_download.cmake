glim_bench(backup_download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backup_download.cpp
  LIBS App standin_account Qt6::Network)
