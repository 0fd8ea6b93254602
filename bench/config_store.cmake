glim_bench(config_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_store.cpp LIBS vumo_common)
