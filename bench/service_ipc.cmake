glim_bench(service_ipc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/service_ipc.cpp
  LIBS libvelmoran_server libvelmoran_test_support)
if(TARGET service_ipc)
  glim_service_builtin(service_ipc ${GLIM_TEST_CUSTOM_CLIENT_KEY} 1)
endif()
