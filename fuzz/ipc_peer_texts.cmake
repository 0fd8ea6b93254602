glim_fuzzer(ipc_peer_texts SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ipc_peer_texts.cpp
  LIBS service_ipc_auth service_ipc_fs service_server service_platform_seams)
