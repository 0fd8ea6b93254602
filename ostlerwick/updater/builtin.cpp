// Compiled once per executable, with that executable's definitions.
#include "builtin.h"

#include <cstdlib>

#ifndef GLIM_UPDATE_PUBLIC_KEY
#error "GLIM_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace ostlerwick::updater::builtin {

namespace {

#if GLIM_UPDATE_TEST_SEAMS
// An unset variable reads as empty text, since a std::string cannot be built from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
#endif

}  // namespace

int64_t current_build() {
  return GLIM_UPDATE_CURRENT_BUILD;
}
std::string_view public_key_text() {
  // The key macro has to be a string literal: the compiler joins it with the line feed, so the
  // returned view points at storage that lasts for the whole run.
  return GLIM_UPDATE_PUBLIC_KEY "\n";
}
std::string_view release_origin() {
  return GLIM_UPDATE_ORIGIN;
}
std::string_view signing_team() {
  return GLIM_SIGNING_TEAM;
}

#if GLIM_UPDATE_TEST_SEAMS
// The test build runs against the fake tools and a temporary system root.
const macos_paths::ToolPaths& tools() {
  static const auto t = macos_paths::ToolPaths::in_folder(GLIM_TEST_TOOLS_DIR);
  return t;
}
const macos_paths::SystemRoot& system_root() {
  // Built on the first call, so the variable must be set before then; later changes to the
  // environment have no effect.
  static const macos_paths::SystemRoot r{env("GLIM_TEST_ROOT")};
  return r;
}
const HttpHooks& http_hooks() {
  static const HttpHooks h{env("GLIM_TEST_CA"), env("GLIM_TEST_CONNECT_TO")};
  return h;
}
#else
// In this branch the objects keep their default values and no environment variable is read.
const macos_paths::ToolPaths& tools() {
  static const macos_paths::ToolPaths t;
  return t;
}
const macos_paths::SystemRoot& system_root() {
  static const macos_paths::SystemRoot r;
  return r;
}
const HttpHooks& http_hooks() {
  static const HttpHooks h;
  return h;
}
#endif

}  // namespace ostlerwick::updater::builtin
