glim_bench(cm_file_log SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cm_file_log.cpp LIBS App)
if(TARGET cm_file_log)
  target_link_options(cm_file_log PRIVATE -Wl,--no-as-needed)
endif()
