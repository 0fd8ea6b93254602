glim_fuzzer(secret_text SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/secret_text.cpp LIBS vumo_common vumo_common_fakes)
