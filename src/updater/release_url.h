// The rules that pin every address the root updater takes from the network to
// the product's release pages, and the version numbers derived from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace libvelmoran::updater {

// The release id from a release tag address on the release host.
tl::expected<std::string, std::string> validate_release_url(std::string_view url);
// The id without its leading "v", when it is a stable three-part version.
tl::expected<std::string, std::string> release_id_display_version(std::string_view release_id);
// Whether an artifact address is a download of some release on the release host.
bool check_artifact_url(std::string_view url);

// "https://<release host>/velmoran/velmoran/releases/download/<id>/"
std::string release_download_base(std::string_view release_id);
inline constexpr std::string_view kMetadataFileName = "velmoran-update.json";

// "1.5.1" -> 1005001: the part before the first "-", split at ".", each part a
// signed decimal (anything else counts 0), accumulated as n * 1000 + part.
int64_t version_text_to_number(std::string_view text);

}  // namespace libvelmoran::updater
