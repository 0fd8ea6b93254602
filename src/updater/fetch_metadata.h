// From a validated release address to the verified artifact of this machine:
// the metadata sidecar and its signature are fetched from the release's own
// download folder and verified against what the address promises.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <libvelmoran/updater/error.h>
#include <libvelmoran/updater/metadata.h>

namespace libvelmoran::updater {

struct UpdatePlatform {
  std::string os = "macos";
  std::string arch = "aarch64";
  std::string format = "dmg";
};

tl::expected<VerifiedUpdateArtifact, Error> fetch_update_metadata(std::string_view release_url,
                                                                  const UpdatePlatform& platform = {});

}  // namespace libvelmoran::updater
