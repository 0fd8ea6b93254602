glim_bench(api_requests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api_requests.cpp LIBS vumo_common standin_api standin_rendezvous)
