glim_bench(ipc_round_trip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipc_round_trip.cpp
  LIBS service_server service_test_support vumo_common_fakes)
if(TARGET ipc_round_trip)
  glim_service_builtin(ipc_round_trip ${GLIM_TEST_CUSTOM_CLIENT_KEY} 1)
endif()
