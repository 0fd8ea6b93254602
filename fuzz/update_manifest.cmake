glim_fuzzer(update_manifest SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/update_manifest.cpp LIBS ostlerwick_updater macos_signing)
glim_updater_config(update_manifest "${GLIM_UPDATE_PUBLIC_KEY}" "${GLIM_UPDATE_ORIGIN}" 0)
