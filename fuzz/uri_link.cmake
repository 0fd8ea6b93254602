glim_fuzzer(uri_link SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/uri_link.cpp LIBS App)
