glim_fuzzer(updater_cache SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/updater_cache.cpp LIBS ostlerwick_updater macos_signing)
glim_updater_config(updater_cache "${GLIM_UPDATE_PUBLIC_KEY}" "${GLIM_UPDATE_ORIGIN}" 0)
