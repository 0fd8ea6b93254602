glim_fuzzer(http_answers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/http_answers.cpp LIBS service_vumos_http vumo_common)
