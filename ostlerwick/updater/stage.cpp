/*
 * Puts a newer release into a fresh folder of the update cache and checks such a folder again
 * before it is handed out. Stage takes the signed document that Check returned, writes it and the
 * downloaded package into the folder, has the bundle verified, and then writes a ready record
 * naming the folder. Cached starts from that record and passes the folder to ValidateStage, which
 * repeats the manifest, package and bundle checks from what is on disk. Both hold the cache lock
 * while they work, so a caller of either must not already hold it.
 */
#include "stage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <text_util/hex.h>
#include <nlohmann/json.hpp>

#include "builtin.h"
#include "bundle_darwin.h"
#include "cache_darwin.h"
#include "files.h"
#include "http.h"
#include "result_line.h"

namespace ostlerwick::updater {

namespace {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void Update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  // Finalises the context, so it may be called once per object and no Update may follow it.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    return text_util::to_hex(std::span<const std::uint8_t>(digest, len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Streams the package into a new file and its digest; stops one byte past the
// announced size.
class PackageSink : public http::Sink {
 public:
  // The limit is the size plus one, so an oversized body shows up as a wrong count without being
  // stored whole. With Size 100 the limit is 101: a body of 100 bytes ends at copied 100, one of
  // 150 is cut at 101 and stopped. The size is converted first so that the addition is unsigned.
  PackageSink(const Manifest& manifest, std::string path)
      : limit_(uint64_t(manifest.Size) + 1), path_(path) {}
  ~PackageSink() override {
    if (fd >= 0) ::close(fd);
  }

  // The file is created for status 200 and no other, so an error page leaves nothing on disk.
  // O_EXCL makes the open fail if the name exists, even as a link. The error text is kept because
  // returning false cannot tell the caller why.
  bool OnStatus(long status) override {
    if (status != 200) return false;
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) create_error = files::SysError("open", path_, errno);
    return fd >= 0;
  }

  bool OnBody(std::string_view bytes) override {
    // copied never exceeds limit_, so the subtraction cannot wrap.
    bytes = bytes.substr(0, limit_ - copied);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_failed = true;
        return false;
      }
      done += size_t(n);
    }
    // Hashed after the whole piece is written, so the digest and the count cover the same bytes as
    // the file.
    hash.Update(bytes);
    copied += bytes.size();
    return copied < limit_;
  }

  // Owned by the sink and closed in its destructor; whoever closes it earlier must set it back to
  // -1.
  int fd = -1;
  std::string create_error;
  bool write_failed = false;
  uint64_t copied = 0;
  Sha256 hash;

 private:
  uint64_t limit_;
  std::string path_;
};

// Hashes at most limit bytes and reports through count how many were read. Errors from opening
// pass through unchanged while read errors start with "read ", a difference VerifyFile relies on.
Expected<std::string> HashFile(const std::string& path, uint64_t limit, uint64_t& count) {
  auto opened = files::OpenRegularForReading(path);
  if (!opened) return tl::unexpected(opened.error());
  const int fd = *opened;
  Sha256 hash;
  std::string buffer(1 << 20, '\0');
  count = 0;
  bool failed = false;
  while (count < limit) {
    ssize_t n = ::read(fd, buffer.data(), std::min<uint64_t>(buffer.size(), limit - count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // End of file and a failed read both leave by the break, so the descriptor is closed before
    // the failure is reported.
    if (n <= 0) break;
    hash.Update(std::string_view(buffer.data(), size_t(n)));
    count += uint64_t(n);
  }
  ::close(fd);
  if (failed) return Fail("read " + path);
  return hash.HexDigest();
}

}  // namespace

// The destination must not exist yet. Status and create errors are handled first, because the code
// after them needs an open sink.fd.
Expected<> Download(const Manifest& manifest, const std::string& destination) {
  PackageSink sink(manifest, destination);
  http::Outcome got = http::Get(manifest.URL, std::chrono::seconds(1200), sink);
  if (!got.request_error.empty()) return Fail("could not securely download update");
  if (got.status != 200) return Fail("update download unavailable");
  if (!sink.create_error.empty()) return Fail(sink.create_error);
  // The size is compared before the digest, so HexDigest runs once at most, and not at all for a
  // body of the wrong length. The digests are compared as text, so letter case counts.
  if (!got.body_error.empty() || sink.write_failed || sink.copied != uint64_t(manifest.Size) ||
      sink.hash.HexDigest() != manifest.SHA256) {
    ::close(sink.fd);
    // Keeps the destructor from closing the same descriptor number a second time.
    sink.fd = -1;
    ::unlink(destination.c_str());
    return Fail("update download failed integrity verification");
  }
  if (::fsync(sink.fd) != 0) return Fail(files::SysError("sync", destination, errno));
  return {};
}

Expected<> VerifyFile(const Manifest& manifest, const std::string& path) {
  uint64_t count = 0;
  auto digest = HashFile(path, uint64_t(manifest.Size) + 1, count);
  // A package that cannot be opened keeps its own message; a read error, a wrong length or a wrong
  // digest is reported as a modification.
  if (!digest && files::HasPrefix(digest.error(), "open ")) return tl::unexpected(digest.error());
  if (!digest || count != uint64_t(manifest.Size) || *digest != manifest.SHA256) {
    return Fail("staged update was modified");
  }
  return {};
}

Expected<Manifest> ValidateStage(const std::string& stage, std::string_view product) {
  auto root = CacheRoot();
  if (!root) return tl::unexpected(root.error());
  auto resolved = files::Resolve(stage);
  if (!resolved) return tl::unexpected(resolved.error());
  // Checked before the chmod below, so a path elsewhere is refused with its mode untouched. The
  // folder has to lie directly in the cache root: one a level deeper has a different parent and
  // fails.
  if (*resolved != files::Clean(stage) || files::Dir(*resolved) != *root ||
      !files::HasPrefix(files::Base(*resolved), kStagePrefix)) {
    return Fail("invalid update stage");
  }
  if (auto made = privateDir(*root); !made) return tl::unexpected(made.error());
  if (::chmod(stage.c_str(), 0700) != 0) return Fail(files::SysError("chmod", stage, errno));
  auto document = readCacheFile(files::Join(stage, "manifest.json"), kMaxDocumentBytes);
  if (!document) return tl::unexpected(document.error());
  // The current build and time go in again, so a stage accepted earlier can be refused later.
  auto manifest =
      Verify(*document, PublicKey(), product, kPlatform, kArchitecture, builtin::current_build(), Now());
  if (!manifest) return manifest;
  if (auto intact = VerifyFile(*manifest, files::Join(stage, "package")); !intact)
    return tl::unexpected(intact.error());
  if (auto native = VerifyNative(stage, *manifest); !native) return tl::unexpected(native.error());
  return manifest;
}

Expected<StageResult> Stage(std::string_view product) {
  auto release = Check(product);
  if (!release) return tl::unexpected(release.error());
  if (release->document.empty()) return StageResult{};
  auto root = CacheRoot();
  if (!root) return tl::unexpected(root.error());
  if (auto made = privateDir(*root); !made) return tl::unexpected(made.error());
  // Held until return, so clean-up, download and record form one step for other holders of the
  // lock.
  auto lock = lockCache(*root);
  if (!lock) return tl::unexpected(lock.error());
  cleanupStaleStages(*root, product);

  auto stage = files::MakeTempDir(*root, kStagePrefix);
  if (!stage) return tl::unexpected(stage.error());
  // Gathers the steps that can fail, so one place below removes the folder. The record comes last
  // and therefore never names a folder whose package has not passed.
  auto staged = [&]() -> Expected<> {
    if (auto w = files::WriteExclusive(files::Join(*stage, "manifest.json"), release->document, 0600); !w)
      return w;
    if (auto d = Download(release->manifest, files::Join(*stage, "package")); !d) return d;
    if (auto v = VerifyNative(*stage, release->manifest); !v) return v;
    // Replaced whole, so a crash never leaves a torn record that blocks every clean-up.
    const std::string record = "{\"stage\":" + Quote(*stage) + "}";
    return files::WriteReplacing(ReadyRecordPath(*root, product), record, ".ready-");
  }();
  if (!staged) {
    (void)files::RemoveAll(*stage);
    return tl::unexpected(staged.error());
  }
  return StageResult{*stage, release->manifest};
}

// Every failure gives nullopt, including a lock held by another operation, so a caller cannot tell
// "nothing staged" from "could not look".
std::optional<StageResult> Cached(std::string_view product) {
  if (!ValidProduct(product)) return std::nullopt;
  auto root = CacheRoot();
  if (!root) return std::nullopt;
  auto lock = lockCache(*root);
  if (!lock) return std::nullopt;
  auto record = readCacheFile(ReadyRecordPath(*root, product), kReadyRecordLimit);
  if (!record) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next line.
  auto doc = nlohmann::json::parse(*record, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::string stage;
  for (const auto& [key, value] : doc.items()) {
    // One value that is not a string rejects the whole record; further string keys are ignored.
    if (!value.is_string()) return std::nullopt;
    if (key == "stage") stage = value.get<std::string>();
  }
  auto manifest = ValidateStage(stage, product);
  if (!manifest) return std::nullopt;
  return StageResult{stage, *manifest};
}

}  // namespace ostlerwick::updater
