// Every transfer of the root updater after the version check: the strict HTTPS
// client, the bounded download of the metadata documents, and the download of
// the disk image into a private folder (exclusive temporary file, byte limit,
// size and SHA-256 checked before it takes its final name).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <libvelmoran/updater/error.h>
#include <libvelmoran/vumos_http/http_client.h>

namespace libvelmoran::updater::download {

inline constexpr std::string_view kLogTarget = "libvelmoran::updater::download";
inline constexpr std::size_t kMaxSidecarBytes = 1048576;
inline constexpr std::chrono::milliseconds kSidecarTimeout{30000};
inline constexpr int kTempFileAttempts = 16;

// An https-only client whose certificate checks are never relaxed.
tl::expected<vumos_http::HttpClient, Error> strict_https_client(std::string_view address);

// The body of a metadata document, at most kMaxSidecarBytes.
tl::expected<std::string, Error> download_sidecar(std::string_view address,
                                                  std::chrono::milliseconds timeout = kSidecarTimeout);

// Numbers for temporary names; the default is the thread's own generator.
using RandomSource = std::function<uint64_t()>;

// On success `destination` holds exactly `expected_size` bytes whose SHA-256 is
// `expected_sha256`; on failure this call's temporary file is gone.
tl::expected<void, Error> download_update_artifact(std::string_view address, const std::string& destination,
                                                   uint64_t expected_size, std::string_view expected_sha256,
                                                   const RandomSource& random = {});

// Removes a regular file or a link (never what it points to); a missing path is fine.
tl::expected<void, Error> remove_update_cache_file(const std::string& path);
// Unlinks the path; a failure other than "missing" is only logged.
void remove_update_file_logged(const std::string& path);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace libvelmoran::updater::download
