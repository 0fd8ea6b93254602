glim_bench(root_update_verify SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/root_update_verify.cpp
  LIBS service_updater macos_signing PkgConfig::sodium nlohmann_json::nlohmann_json)
if(TARGET root_update_verify)
  glim_root_updater_builtin(root_update_verify ${GLIM_TEST_ROOT_UPDATE_KEY} localhost https://localhost)
endif()
