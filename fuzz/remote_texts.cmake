glim_fuzzer(remote_texts SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/remote_texts.cpp LIBS App)
