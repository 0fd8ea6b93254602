glim_fuzzer(ipc_decode_tag_first SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ipc_decode_tag_first.cpp LIBS service_ipc)
