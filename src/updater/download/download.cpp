/*
 * Fetches update files over strict HTTPS and lets an artifact take its final name only after its
 * size and SHA-256 have been checked. A download first tries to reuse the file already at the
 * destination; otherwise the body streams into an exclusive temporary file next to it, which is
 * verified, synced and renamed. Body callbacks stop a transfer as soon as it exceeds its limit, so
 * a failed send has to be read together with the flags those callbacks set. Once the temporary
 * file exists, each failure removes it before returning.
 */
#include <libvelmoran/updater/download/download.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include <libvelmoran/update_hash/update_hash.h>
#include <libvelmoran/updater/url.h>
#include <vumo_common/log.h>
#include <vumo_common/tls.h>

namespace libvelmoran::updater::download {

namespace {

using vumo_common::TlsType;

Error io_error(int err) {
  return Error(os_error_text(err));
}

uint64_t thread_random() {
  // One generator for each thread, seeded on first use, so no lock is needed. The numbers only
  // have to make name clashes unlikely; the exclusive open is what rules them out.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

// Closes on scope exit.
struct Fd {
  // Negative means nothing is owned. Code that closes the descriptor itself must set this back to
  // -1, or it would be closed twice.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take only part of the data: if 4096 of 10000 bytes go out, the loop continues with
// the other 5904. On false, part of the data may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file at the destination, if it is already the artifact: nothing to fetch.
tl::expected<bool, Error> reuse_cached(const std::string& destination, uint64_t expected_size,
                                       std::string_view expected_sha256) {
  // True means the file can be used as it is, false means that the path was absent or has been
  // cleared, and an error means that the path cannot be used. lstat looks at a link itself, not at
  // its target.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return tl::unexpected(io_error(errno));
  }
  // A link or a file of the wrong size falls through to the removal below, while a directory or
  // device is an error and stays untouched. The size test also avoids hashing a file that cannot
  // match.
  if (S_ISLNK(st.st_mode)) {
    VLOG_WARN(kLogTarget, "Removing cached update symlink: {}", destination);
  } else if (!S_ISREG(st.st_mode)) {
    return tl::unexpected(
        Error(fmt::format("Refusing to use update cache path that is not a regular file: {}", destination)));
  } else if (static_cast<uint64_t>(st.st_size) != expected_size) {
    VLOG_WARN(kLogTarget, "Removing cached update file with size mismatch for {}: expected {}, got {}",
              destination, expected_size, st.st_size);
  } else {
    // The path may have changed since lstat. O_NOFOLLOW refuses a link put there meanwhile,
    // O_NONBLOCK keeps the open from hanging on a FIFO, and fstat repeats the type and size checks
    // on what was really opened.
    Fd file{::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    tl::expected<void, std::string> intact = tl::unexpected(std::string());
    struct stat opened {};
    if (file.fd < 0) {
      intact = tl::unexpected(io_error(errno).message);
    } else if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
               static_cast<uint64_t>(opened.st_size) != expected_size) {
      intact = tl::unexpected(fmt::format("Update file changed while it was checked: {}", destination));
    } else {
      intact = update_hash::verify_update_file_sha256(file.fd, destination, expected_sha256);
    }
    if (intact) return true;
    VLOG_WARN(kLogTarget, "Removing cached update file with invalid SHA256: {}", intact.error());
  }
  // Reached only with a link or a regular file that did not pass, so the download can start with
  // the path free.
  if (auto removed = remove_update_cache_file(destination); !removed) return tl::unexpected(removed.error());
  return false;
}

}  // namespace

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  // Codes outside the table still give usable text: 599 becomes "599 <unknown status code>".
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{} <unknown status code>", status);
}

tl::expected<vumos_http::HttpClient, Error> strict_https_client(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return tl::unexpected(Error(url.error()));
  if (url->scheme != "https")
    return tl::unexpected(Error(fmt::format("Strict HTTP client requires HTTPS: {}", address)));
  // A remembered stack is taken only when no leniency was ever recorded for it.
  const auto kind = vumo_common::tls_cached_kind(address);
  const auto lenient = vumo_common::tls_insecure_fallback_allowed(address);
  // Three things must hold: a stack is cached, a record about leniency exists, and that record
  // says no. An absent record counts as unknown, and the default stack is then passed instead.
  const bool known = kind && lenient.has_value() && !*lenient;
  auto client =
      vumos_http::create_strict_http_client(address, address, known ? *kind : TlsType::Corels, known);
  if (!client) return tl::unexpected(Error(client.error().message));
  return std::move(*client);
}

tl::expected<std::string, Error> download_sidecar(std::string_view address,
                                                  std::chrono::milliseconds timeout) {
  auto client = strict_https_client(address);
  if (!client) return tl::unexpected(client.error());
  std::string body;
  bool too_long = false;
  vumos_http::HttpRequest request;
  request.url = std::string(address);
  request.timeout = timeout;
  request.on_body = [&](std::string_view piece) {
    // Room is left for one byte past the limit, which tells a full document from an oversized one:
    // 1048576 bytes are accepted, and a further byte sets too_long. The body never grows beyond
    // limit + 1, so the subtraction cannot wrap.
    const size_t room = kMaxSidecarBytes + 1 - body.size();
    body.append(piece.substr(0, room));
    too_long = body.size() > kMaxSidecarBytes;
    return !too_long;  // the rest is never read
  };
  auto response = client->send(request);
  // Stopping the body early can make the send itself fail, so its error counts only when the limit
  // was not the reason.
  if (!response && !too_long) return tl::unexpected(Error(response.error().message));
  // The status is looked at before the length, so an oversized error page is reported by its
  // status.
  if (response && (response->status < 200 || response->status > 299))
    return tl::unexpected(
        Error(fmt::format("Failed to download update metadata sidecar: {}", status_text(response->status))));
  if (too_long)
    return tl::unexpected(Error(fmt::format("{} exceeds maximum allowed size of {} bytes",
                                            "Update metadata sidecar", kMaxSidecarBytes)));
  return body;
}

tl::expected<void, Error> download_update_artifact(std::string_view address, const std::string& destination,
                                                   uint64_t expected_size, std::string_view expected_sha256,
                                                   const RandomSource& random) {
  // A matching file at the destination ends the call here, before any client is created.
  auto cached = reuse_cached(destination, expected_size, expected_sha256);
  if (!cached) return tl::unexpected(cached.error());
  if (*cached) return {};

  auto client = strict_https_client(address);
  if (!client) return tl::unexpected(client.error());

  const std::filesystem::path dest(destination);
  if (!dest.has_parent_path())
    return tl::unexpected(Error(fmt::format("Update file has no parent directory: {}", destination)));
  if (!dest.has_filename())
    return tl::unexpected(Error(fmt::format("Update file has no file name: {}", destination)));

  // The temporary file exists before the request goes out, so that the body
  // streams straight into it; nothing else opens it until it has been checked.
  const RandomSource next = random ? random : RandomSource(thread_random);
  std::string temp;
  Fd file;
  for (int attempt = 0; attempt < kTempFileAttempts && file.fd < 0; ++attempt) {
    // The temporary file lies in the destination's own folder, so the final rename stays within
    // one file system. For "a.dmg", process 12 and number 7 the name is ".a.dmg.12.7.download".
    temp =
        (dest.parent_path() / fmt::format(".{}.{}.{}.download", dest.filename().string(), ::getpid(), next()))
            .string();
    // O_EXCL guarantees a new file, and mode 0600 keeps other users out. Reading is needed too,
    // because the digest is later computed through this same descriptor. Only a name that is
    // already taken leads to another attempt.
    file.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0 && errno != EEXIST) return tl::unexpected(io_error(errno));
  }
  if (file.fd < 0) return tl::unexpected(Error("Failed to create temporary update file"));
  // From here on the temporary file exists, so later failures must return through this helper to
  // have it removed.
  const auto fail = [&](Error error) {
    remove_update_file_logged(temp);
    return tl::unexpected(std::move(error));
  };

  // Never more than one byte past the expected size is taken in.
  const uint64_t limit = expected_size == UINT64_MAX ? UINT64_MAX : expected_size + 1;
  uint64_t copied = 0;
  int write_error = 0;
  bool at_limit = false;
  vumos_http::HttpRequest request;
  request.url = std::string(address);
  request.on_body = [&](std::string_view piece) {
    // With 100 bytes expected the limit is 101. After a piece of 60, a piece of 50 is cut to 41,
    // the transfer stops at 101, and the size check below reports the mismatch. copied never
    // exceeds limit, so the subtraction cannot wrap.
    if (piece.size() > limit - copied) piece = piece.substr(0, limit - copied);
    if (!write_all(file.fd, piece)) {
      // Zero stands for "no write error" below, so a failure that left errno at zero is recorded
      // as EIO.
      write_error = errno ? errno : EIO;
      return false;
    }
    copied += piece.size();
    at_limit = copied == limit;
    return !at_limit;
  };
  auto response = client->send(request);
  // The local write error comes first, since it is the cause when the callback ended the transfer.
  if (write_error) return fail(io_error(write_error));
  // Reaching the limit also ends the transfer early; that case is left to the size check, which
  // gives the more useful message.
  if (!response && !at_limit) return fail(Error(response.error().message));
  if (response && (response->status < 200 || response->status > 299))
    return fail(
        Error(fmt::format("Failed to download the new version file: {}", status_text(response->status))));
  if (copied != expected_size)
    return fail(Error(fmt::format("Update artifact size mismatch for {}: expected {}, got {}", temp,
                                  expected_size, copied)));
  // Hashes what was actually written to the file, not the pieces as they arrived. The call rewinds
  // the descriptor itself.
  if (auto intact = update_hash::verify_update_file_sha256(file.fd, temp, expected_sha256); !intact)
    return fail(Error(intact.error()));
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that were never stored.
  if (::fsync(file.fd) != 0) return fail(io_error(errno));
  const int fd = file.fd;
  // Ownership is taken back from the guard, so that the result of close can be checked without a
  // second close on return.
  file.fd = -1;
  if (::close(fd) != 0) return fail(io_error(errno));
  // This also refuses a directory or other special file at the destination. If the rename then
  // fails, the earlier cached file is already gone and the next call downloads again.
  if (auto removed = remove_update_cache_file(destination); !removed) return fail(removed.error());
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(io_error(errno));
  return {};
}

tl::expected<void, Error> remove_update_cache_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(io_error(errno));
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return tl::unexpected(
        Error(fmt::format("Refusing to remove update cache path that is not a file: {}", path)));
  // The path can vanish between lstat and unlink; that is the wanted outcome, so it counts as
  // success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(io_error(errno));
  return {};
}

void remove_update_file_logged(const std::string& path) {
  // Nothing is returned because this is cleanup: download_update_artifact calls it while it
  // already has an error to report.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    VLOG_WARN(kLogTarget, "Failed to remove update file {}: {}", path, io_error(errno).message);
  }
}

}  // namespace libvelmoran::updater::download
