glim_fuzzer(custom_client SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/custom_client.cpp LIBS service_common vumo_common)
glim_service_builtin(custom_client ${GLIM_TEST_CUSTOM_CLIENT_KEY} 0)
