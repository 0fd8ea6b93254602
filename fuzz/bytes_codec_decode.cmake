glim_fuzzer(bytes_codec_decode SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/bytes_codec_decode.cpp LIBS vumo_common)
