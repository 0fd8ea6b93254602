glim_fuzzer(config_load SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/config_load.cpp LIBS vumo_common)
