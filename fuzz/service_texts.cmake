glim_fuzzer(service_texts SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/service_texts.cpp LIBS vumo_common OpenSSL::Crypto)
