// The disk image of a verified release and the application inside it: mounting
// it read-only in a private folder, unmounting it, and the checks a copied
// bundle must pass before it may replace the installed one (plain files and
// folders only, links only inside a framework and pointing into it, the same
// bundle identifier) and the rollback copy of an installed property list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace libvelmoran::platform::macos::verified_dmg {

inline constexpr std::string_view kLogTarget = "libvelmoran::platform::macos::verified_dmg";

// The private mount folder of the image; it is gone again on failure.
tl::expected<std::string, std::string> attach_verified_dmg(const std::string& image);
// Unmounts and removes the (then empty) mount folder; failures are only logged.
void detach_dmg(const std::string& mount);

tl::expected<void, std::string> check_bundle_tree(const std::string& path,
                                                  const std::optional<std::string>& framework_root = {});
// CFBundleIdentifier of <bundle>/Contents/Info.plist.
tl::expected<std::string, std::string> read_bundle_identifier(const std::string& bundle);
// Copies a regular file (mode included) over the backup path.
tl::expected<void, std::string> backup_installed_plist(const std::string& installed,
                                                       const std::string& backup);

}  // namespace libvelmoran::platform::macos::verified_dmg
