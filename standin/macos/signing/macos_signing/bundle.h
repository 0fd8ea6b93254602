// A small app bundle as the release pipeline ships it: Info.plist, executable,
// a resource and a framework with version links.
#pragma once

#include <string>

#include "macos_signing/seal.h"

namespace macos_signing {

struct AppSpec {
  std::string bundle_name;  // e.g. GlimmersteadTechnician.app
  std::string identifier;
  std::string version;  // CFBundleShortVersionString
  std::string build;    // CFBundleVersion, as written in the plist
  std::string executable_script = "#!/bin/sh\nexit 0\n";
};

// Writes the bundle at parent/bundle_name and returns its path.
std::string MakeAppBundle(const std::string& parent, const AppSpec& machine);

std::string InfoPlist(const AppSpec& machine);

}  // namespace macos_signing
