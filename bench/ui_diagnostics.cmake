glim_bench(ui_diagnostics SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_diagnostics.cpp LIBS App)
if(TARGET ui_diagnostics)
  target_link_options(ui_diagnostics PRIVATE -Wl,--no-as-needed)
endif()
