glim_bench(access_grid SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/access_grid.cpp LIBS App)
