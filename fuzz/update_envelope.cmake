glim_fuzzer(update_envelope SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/update_envelope.cpp LIBS ostlerwick_updater macos_signing)
glim_updater_config(update_envelope "${GLIM_UPDATE_PUBLIC_KEY}" "${GLIM_UPDATE_ORIGIN}" 0)
