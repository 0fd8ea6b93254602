/*
 * Derives all expectations from the release address before anything is downloaded, then fetches
 * the metadata and its signature and passes both, unparsed, to the verifier. The first failing
 * step ends the call with its error.
 */
#include <libvelmoran/updater/fetch_metadata.h>

#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/download/download.h>
#include <libvelmoran/updater/release_url.h>

namespace libvelmoran::updater {

tl::expected<VerifiedUpdateArtifact, Error> fetch_update_metadata(std::string_view release_url,
                                                                  const UpdatePlatform& platform) {
  auto id = validate_release_url(release_url);
  if (!id) return tl::unexpected(Error(id.error()));
  auto version = release_id_display_version(*id);
  if (!version) return tl::unexpected(Error(version.error()));

  const std::string base = release_download_base(*id);
  const std::string metadata_url = base + std::string(kMetadataFileName);
  auto metadata = download::download_sidecar(metadata_url);
  if (!metadata) return tl::unexpected(metadata.error());
  // The signature document lies beside the metadata under the same name with ".sig" added.
  auto signature = download::download_sidecar(metadata_url + ".sig");
  if (!signature) return tl::unexpected(signature.error());

  UpdateExpectations expect;
  expect.expected_version = *version;
  expect.expected_release_id = *id;
  expect.platform = platform.os;
  expect.arch = platform.arch;
  expect.format = platform.format;
  expect.allowed_package_id = "velmoran";
  // Only a pointer is passed; the table is a function-local static and outlives the call.
  expect.trusted_keys = &builtin::trusted_update_keys();
  // With the prefix set, the verifier accepts only an artifact address made of this base and the
  // file name.
  expect.release_prefix = base;
  return verify_update_metadata(*metadata, *signature, expect);
}

}  // namespace libvelmoran::updater
