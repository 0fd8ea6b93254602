// Values fixed when the tool is built. The trusted key and the release origin are
// never read at run time: a setting that could replace them would let anyone
// install anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <macos_paths/paths.h>

namespace ostlerwick::updater::builtin {

// Build number of the release that this tool belongs to.
int64_t current_build();
// Standard base64 of the Ed25519 verification key, followed by a line feed.
std::string_view public_key_text();
// HTTPS origin of the release feed, without a port.
std::string_view release_origin();
// Code-signing team that every installed or staged app must carry.
std::string_view signing_team();

const macos_paths::ToolPaths& tools();
const macos_paths::SystemRoot& system_root();

// Only the test build fills these: its own CA file and the loopback address
// that stands in for the release host.
struct HttpHooks {
  std::string ca_file;
  std::string connect_to;
};
const HttpHooks& http_hooks();

}  // namespace ostlerwick::updater::builtin
