glim_bench(proxy_tunnel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/proxy_tunnel.cpp LIBS vumo_common standin_tls_servers)
