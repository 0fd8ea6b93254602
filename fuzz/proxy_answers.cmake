glim_fuzzer(proxy_answers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/proxy_answers.cpp LIBS vumo_common)
