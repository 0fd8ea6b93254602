glim_fuzzer(updater_http SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/updater_http.cpp
  LIBS ostlerwick_updater release_feed OpenSSL::SSL Boost::headers)
glim_updater_config(updater_http "${GLIM_UPDATE_PUBLIC_KEY}" "${GLIM_UPDATE_ORIGIN}" 1)
