glim_bench(privacy_tap_filter SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/privacy_tap_filter.cpp LIBS service_privacy_mode)
