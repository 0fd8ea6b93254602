# Shared helpers: compiler warnings, sanitizers, ccache, tests, fuzzers, benchmarks.

find_program(GLIM_CCACHE ccache)
if(GLIM_CCACHE)
  # Precompiled headers are cacheable only with these sloppiness settings.
  set(GLIM_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${GLIM_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${GLIM_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${GLIM_CCACHE_LAUNCHER})
endif()

if(GLIM_FUZZ)
  # Coverage for everything the fuzz targets reach; the first undefined behaviour
  # stops the run, so `make fuzz` cannot pass over one.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(GLIM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(GLIM_TSAN)
  if(GLIM_SANITIZE OR GLIM_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  # -O1: the suite runs several times slower without it and time limits trip.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# How many times longer tests wait and may run (libs/test_timing).
if(GLIM_TSAN)
  set(GLIM_TEST_SLOWDOWN 10)
elseif(GLIM_SANITIZE)
  set(GLIM_TEST_SLOWDOWN 3)
else()
  set(GLIM_TEST_SLOWDOWN 1)
endif()

# Headers of a module are included as <name/...>: a link in the build tree
# points at the module's source folder.
set(GLIM_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
function(glim_expose_headers name source_dir)
  file(MAKE_DIRECTORY ${GLIM_INCLUDE_ROOT})
  # Replaced every time, so a module that moved is found at its new place.
  file(CREATE_LINK ${source_dir} ${GLIM_INCLUDE_ROOT}/${name} SYMBOLIC)
endfunction()

# Our own code builds with every warning as an error.
set(GLIM_GCC_OPTIMISER_NOISE
  -Wno-array-bounds -Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overread -Wno-mismatched-new-delete)
# GCC 12 with optimisation reports these from inside libstdc++ and Boost.Asio on
# correct code (variant, vector, string, Asio's recycling allocator); they would
# stop every Release build, so they are off there (and in the optimised
# ThreadSanitizer build, which also warns that Asio's fences are not modelled).
set(GLIM_OPTIMISED "$<OR:$<NOT:$<CONFIG:Debug>>,$<BOOL:${GLIM_TSAN}>>")
function(glim_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,${GLIM_OPTIMISED}>:${GLIM_GCC_OPTIMISER_NOISE}>"
    "$<$<AND:$<BOOL:${GLIM_TSAN}>,$<CXX_COMPILER_ID:GNU>>:-Wno-tsan>")
endfunction()

# glim_test(name SOURCES ... LIBS ... [LABEL unit|net|ui|display] [TIMEOUT seconds])
# `display` tests start an X server of their own (runner/tests/support/x_display.h).
# The time limit only stops a hung test; tests that run many processes need a
# longer one on a loaded machine. Sanitizer builds stretch it.
function(glim_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${GLIM_TEST_SLOWDOWN}")
  math(EXPR T_DISCOVERY "60 * ${GLIM_TEST_SLOWDOWN}")
  add_executable(${name} ${T_SOURCES})
  glim_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_timing GTest::gmock GTest::gtest_main)
  # UI tests run Qt without a display.
  set(env "")
  if(T_LABEL STREQUAL "ui")
    set(env ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${env}
    DISCOVERY_TIMEOUT ${T_DISCOVERY})
endfunction()

# glim_fuzzer(name SOURCE file LIBS ...): a libFuzzer target when GLIM_FUZZ is on;
# otherwise the same entry point runs over its seed folder fuzz/corpus/<name> as a test,
# so every target keeps compiling and its seeds keep passing.
function(glim_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  glim_warnings(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(GLIM_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY GLIM_FUZZERS ${name})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit)
  endif()
endfunction()

# glim_bench(name SOURCES ... LIBS ...)
function(glim_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT GLIM_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  glim_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY GLIM_BENCHMARKS ${name})
endfunction()

# glim_add_modules(folder...): adds each module folder, in order; a listed folder
# without a CMakeLists.txt stops the configuration.
function(glim_add_modules)
  foreach(module ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/CMakeLists.txt)
      message(FATAL_ERROR "module ${CMAKE_CURRENT_SOURCE_DIR}/${module} has no CMakeLists.txt")
    endif()
    add_subdirectory(${module})
  endforeach()
endfunction()

# glim_autogen_follows_sources(): a header added to an AUTOMOC target is seen at
# the next configuration, but CMake 3.25's Ninja rule for moc depends only on the
# headers moc read the time before, so a new class would get no moc output and
# the link would fail. When a target's source list changed, its moc step is made
# to run again.
function(glim_autogen_follows_sources)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(automoc ${t} AUTOMOC)
      if(NOT automoc)
        continue()
      endif()
      get_target_property(binary_dir ${t} BINARY_DIR)
      get_target_property(sources ${t} SOURCES)
      string(SHA256 hash "${sources}")
      set(seen ${binary_dir}/CMakeFiles/${t}_autogen_sources.sha256)
      set(old "")
      if(EXISTS ${seen})
        file(READ ${seen} old)
      endif()
      if(NOT old STREQUAL hash)
        file(REMOVE ${binary_dir}/${t}_autogen/timestamp)
        file(WRITE ${seen} ${hash})
      endif()
    endforeach()
  endwhile()
endfunction()

# Platform files: <stem>_linux.<ext> holds what only a Linux host has and is
# built only there. <stem>_darwin.<ext> is the Mac's own code: built on the
# Mac, and on Linux too (which runs the Mac's code against the stand-ins)
# unless a <stem>_linux file of the same target stands in for it. <stem>_other
# is the answer on systems without the facility and is always built, as no
# such system is a target. glim_choose_platform_files() applies this to every
# target; another name for the Mac ends no file name, so there is one rule.
if(APPLE)
  set(GLIM_HOST_SYSTEM darwin)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(GLIM_HOST_SYSTEM linux)
else()
  message(FATAL_ERROR "builds on Linux or the Mac, not ${CMAKE_SYSTEM_NAME}")
endif()

function(glim_choose_platform_files)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(sources ${t} SOURCES)
      if(NOT sources)
        continue()
      endif()
      set(stems "")
      foreach(s ${sources})
        get_filename_component(name ${s} NAME_WLE)
        if(name MATCHES "^(.+)_linux$")
          list(APPEND stems ${CMAKE_MATCH_1})
        endif()
      endforeach()
      set(chosen "")
      foreach(s ${sources})
        get_filename_component(name ${s} NAME_WLE)
        if(s MATCHES "^\\$<")
          list(APPEND chosen ${s})
        elseif(name MATCHES "_(mac|macos|osx)$")
          message(FATAL_ERROR "${s} of ${t}: a Mac file ends in _darwin")
        elseif(name MATCHES "_linux$")
          if(GLIM_HOST_SYSTEM STREQUAL "linux")
            list(APPEND chosen ${s})
          endif()
        elseif(name MATCHES "^(.+)_darwin$")
          if(GLIM_HOST_SYSTEM STREQUAL "darwin" OR NOT CMAKE_MATCH_1 IN_LIST stems)
            list(APPEND chosen ${s})
          endif()
        else()
          list(APPEND chosen ${s})
        endif()
      endforeach()
      if(NOT chosen STREQUAL sources)
        set_property(TARGET ${t} PROPERTY SOURCES ${chosen})
      endif()
    endforeach()
  endwhile()
endfunction()

# glim_check_every_module_added(): a folder with a CMakeLists.txt that no list adds
# stops the configuration, so a module is never left out of the build silently.
function(glim_check_every_module_added)
  set(added "")
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    list(APPEND added ${dir})
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
  file(GLOB_RECURSE lists RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${lists})
    if(list_file MATCHES "^(build|\\.)")
      continue()
    endif()
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${list_file} DIRECTORY)
    if(NOT dir IN_LIST added)
      message(FATAL_ERROR "${dir} has a CMakeLists.txt that no module list adds")
    endif()
  endforeach()
endfunction()

# Where the fake macOS tools are built, under the real tools' names.
set(GLIM_FAKE_TOOLS_DIR ${CMAKE_BINARY_DIR}/fakebin)

# glim_qt_pch(target): the Qt, QCoro and standard headers nearly every UI file
# includes, compiled once per target.
function(glim_qt_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QJsonObject>
    <QtCore/QPointer> <QtCore/QTimer> <QtCore/QDebug> <QtGui/QColor> <QtGui/QPainter> <QtGui/QPalette>
    <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QPushButton> <QtWidgets/QBoxLayout>
    <qcoro/qcorotask.h> <functional> <memory> <optional> <vector>)
endfunction()
