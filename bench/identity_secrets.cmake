glim_bench(identity_secrets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/identity_secrets.cpp LIBS vumo_common vumo_common_fakes)
