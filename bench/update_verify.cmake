glim_bench(update_verify SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_verify.cpp LIBS ostlerwick_updater PkgConfig::sodium nlohmann_json::nlohmann_json)
if(TARGET update_verify)
  glim_updater_config(update_verify "${GLIM_UPDATE_PUBLIC_KEY}" "${GLIM_UPDATE_ORIGIN}" 0)
endif()
