glim_bench(websocket_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/websocket_stream.cpp LIBS vumo_common)
