glim_bench(framed_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framed_stream.cpp LIBS vumo_common)
