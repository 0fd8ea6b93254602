glim_fuzzer(account_client SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/account_client.cpp LIBS App Qt6::Network)
