// File-system helpers shared by the cache, the stage and the installer. Errors
// carry the system's own text, named after the call and the path.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "result.h"

namespace ostlerwick::updater::files {

std::string ErrnoText(int err);
std::string SysError(std::string_view call, std::string_view path, int err);

// Lexical clean of a slash-separated path: "." and empty elements dropped,
// ".." applied; "" becomes ".".
std::string Clean(std::string_view path);
std::string Join(std::string_view a, std::string_view b);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
bool HasPrefix(std::string_view s, std::string_view prefix);

// Every symbolic link resolved (the path must exist).
Expected<std::string> Resolve(const std::string& path);
// Made absolute against the working folder and cleaned; links untouched.
Expected<std::string> Absolute(const std::string& path);

Expected<> MakeDirs(const std::string& path, mode_t mode);
Expected<> RemoveAll(const std::string& path);
// Creates the file exclusively (never through a link) with exactly `mode`.
Expected<> WriteExclusive(const std::string& path, std::string_view bytes, mode_t mode);
// Writes a temporary file beside `path`, syncs it and renames it over `path`.
Expected<> WriteReplacing(const std::string& path, std::string_view bytes, std::string_view temp_prefix);
// Opens an existing regular file for reading, never through a link and never
// blocking on a named pipe or device; the descriptor is the caller's. Anything
// but a regular file fails with "not a regular file: <path>".
Expected<int> OpenRegularForReading(const std::string& path);
// A fresh folder `prefix` + random digits inside `parent`, mode 0700.
Expected<std::string> MakeTempDir(const std::string& parent, std::string_view prefix);

}  // namespace ostlerwick::updater::files
