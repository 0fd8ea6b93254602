glim_fuzzer(file_listing SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/file_listing.cpp LIBS App)
