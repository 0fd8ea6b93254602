glim_bench(ipc_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipc_messages.cpp LIBS service_ipc nlohmann_json::nlohmann_json)
