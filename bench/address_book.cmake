glim_bench(address_book SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/address_book.cpp LIBS App)
