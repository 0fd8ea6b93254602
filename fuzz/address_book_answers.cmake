glim_fuzzer(address_book_answers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/address_book_answers.cpp LIBS App)
