glim_fuzzer(proxy_handshakes SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/proxy_handshakes.cpp LIBS vumo_common)
