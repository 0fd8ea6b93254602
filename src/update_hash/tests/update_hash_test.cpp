/*
 * Checks the digest helpers end to end: cleaning up an expected digest, hashing through an open
 * descriptor, and comparing the two with exact error texts. Real temporary files are used because
 * the functions take a descriptor and move its position. The digest of "abc" is a published value,
 * so hashing is checked against an outside result, while the larger file is only checked for
 * agreement between two runs.
 */
#include <libvelmoran/update_hash/update_hash.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using libvelmoran::update_hash::file_sha256;
using libvelmoran::update_hash::normalize_sha256;
using libvelmoran::update_hash::verify_update_file_sha256;

// SHA-256 of "abc" (FIPS 180-4 example).
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // mkstemp replaces the X characters in place, so this must be a writable array, and the path
    // is copied only after the call.
    char name[] = "/tmp/update_hash_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(UpdateHash, ExpectedDigestIsTrimmedAndLowered) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(normalize_sha256(upper), kAbc);
  EXPECT_EQ(normalize_sha256(" \t" + std::string(kAbc) + "\n"), kAbc);
  // The refusals are: one digit short, one too many, a last character outside a-f, and inner
  // spaces. In the last case 30 + 2 + 32 = 64, so the length is right and only the digit check can
  // refuse it.
  EXPECT_FALSE(normalize_sha256(std::string(kAbc).substr(1)));
  EXPECT_FALSE(normalize_sha256(std::string(kAbc) + "0"));
  EXPECT_FALSE(normalize_sha256(std::string(63, 'a') + "g"));
  EXPECT_FALSE(normalize_sha256(std::string(30, 'a') + "  " + std::string(32, 'a')));
}

TEST(UpdateHash, HashesTheWholeFileAndRewinds) {
  TempFile file("abc");  // the position is at the end after writing
  auto digest = file_sha256(file.fd());
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, kAbc);
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 0);

  // Several pieces, and a length that is not a multiple of one.
  TempFile big(std::string(3 * 8192 + 17, 'x'));
  // The file has 24593 bytes, so at least four reads are needed to reach its end. The test does
  // not seek between the two calls.
  auto a = file_sha256(big.fd());
  auto b = file_sha256(big.fd());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, kAbc);
}

TEST(UpdateHash, VerifyNamesThePathAndBothDigests) {
  TempFile file("abc");
  EXPECT_TRUE(verify_update_file_sha256(file.fd(), file.path(), std::string(" ") + kAbc));

  const std::string other(64, '0');
  // 64 zeros are a well-formed digest, so this gets past the format check and reaches the
  // comparison.
  auto mismatch = verify_update_file_sha256(file.fd(), file.path(), other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "SHA256 mismatch for " + file.path() + ": expected " + other + ", got " + kAbc);

  // A malformed expectation never reads the file: a closed descriptor does not matter.
  auto malformed = verify_update_file_sha256(-1, "/x", std::string(63, 'a'));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), "Expected update file SHA256 is malformed for /x");

  // Here the digest is well formed, so the descriptor is used and the first seek on -1 fails.
  auto unreadable = verify_update_file_sha256(-1, "/x", kAbc);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("os error"), std::string::npos);
}

}  // namespace
