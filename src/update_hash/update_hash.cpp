/*
 * Turns an expected digest and a file into the same 64-digit lower-case form, so that a plain
 * string comparison decides whether they match. The expected text is normalized first, then the
 * file is read in pieces through the caller's descriptor, which is neither opened nor closed here.
 * Failures come back as text: system errors with their number, the others as fixed or formatted
 * messages.
 */
#include <libvelmoran/update_hash/update_hash.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace libvelmoran::update_hash {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string system_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

}  // namespace

std::optional<std::string> normalize_sha256(std::string_view expected) {
  while (!expected.empty() && is_space(expected.front())) expected.remove_prefix(1);
  while (!expected.empty() && is_space(expected.back())) expected.remove_suffix(1);
  // Checked after trimming, so white space around the digest does not count towards the length but
  // white space inside it does.
  if (expected.size() != 64) return std::nullopt;
  std::string out(expected);
  for (char& c : out) {
    // Lowering comes before the check, which therefore needs to know only a-f: 'B' becomes 'b' and
    // passes, 'G' becomes 'g' and is refused.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

tl::expected<std::string, std::string> file_sha256(int fd) {
  // A caller that has just written the file leaves the position at its end, where the first read
  // would return nothing and the digest of no bytes would result.
  if (::lseek(fd, 0, SEEK_SET) < 0) return tl::unexpected(system_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return tl::unexpected(std::string("SHA-256 is not available"));
  unsigned char buffer[kHashPiece];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the same piece is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(system_error_text(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  if (::lseek(fd, 0, SEEK_SET) < 0) return tl::unexpected(system_error_text(errno));
  std::string hex;
  hex.reserve(length * 2);
  // Two digits for each byte, leading zero kept: byte 10 gives "0a", and the 32 bytes of SHA-256
  // give 64 digits.
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

tl::expected<void, std::string> verify_update_file_sha256(int fd, const std::string& path,
                                                          std::string_view expected) {
  const auto normalized = normalize_sha256(expected);
  if (!normalized)
    return tl::unexpected(fmt::format("Expected update file SHA256 is malformed for {}", path));
  auto actual = file_sha256(fd);
  if (!actual) return tl::unexpected(actual.error());
  if (*actual != *normalized)
    return tl::unexpected(
        fmt::format("SHA256 mismatch for {}: expected {}, got {}", path, *normalized, *actual));
  return {};
}

}  // namespace libvelmoran::update_hash
