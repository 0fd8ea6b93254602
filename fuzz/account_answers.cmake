glim_fuzzer(account_answers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/account_answers.cpp LIBS App)
