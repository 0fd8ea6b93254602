glim_fuzzer(rendezvous_parse SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/rendezvous_parse.cpp LIBS vumo_common)
