glim_fuzzer(root_update_metadata SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/root_update_metadata.cpp
  LIBS service_updater macos_signing)
glim_root_updater_builtin(root_update_metadata ${GLIM_TEST_ROOT_UPDATE_KEY} localhost https://localhost)
