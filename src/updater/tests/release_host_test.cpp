// The version check, the metadata fetch and the artifact download against a
// stand-in release host over real TLS (a test CA standing in for the system's
// roots). Each test owns a network namespace, so the stand-in can take the
// loopback's port 443 under the name the addresses must carry.
#include <libvelmoran/updater/download/download.h>
#include <libvelmoran/updater/fetch_metadata.h>
#include <libvelmoran/updater/release_url.h>
#include <libvelmoran/updater/version_check.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <macos_signing/keys.h>
#include <openssl/sha.h>
#include <release_feed/release_feed.h>
#include <standin_tls/https_server.h>
#include <vumo_common/log.h>
#include <vumo_common/tls.h>
#include <vumo_common/verifier.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace libvelmoran::updater;
using nlohmann::ordered_json;
using release_feed::Answer;
using release_feed::Delivery;

// A loopback of our own for each test, so that port 443 is free and no socket
// of an earlier test lingers on it. Threads started afterwards share it.
void FreshLoopback() {
  // A new network namespace starts with its loopback interface down, so the interface has to be
  // raised below before anything can listen on or connect to localhost.
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace needs root: " << std::strerror(errno);
  // Carries no traffic; the interface ioctls just need some socket to be called on.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
  // The current flags were read first and are only added to, so setting them back leaves the
  // others as they were.
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
  ::close(fd);
}

// Gives two lowercase digits per byte with a leading zero where needed, 0x0a as "0a", so the
// result always has 64 characters, the form the metadata and the download expect.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected content
// fails without a separate check.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kDownloadPath = "/velmoran/velmoran/releases/download/";

// Every test gets its own namespace, folder, certificate authority and release host. The TLS roots
// and the remembered TLS stacks are global to the process, so the constructor sets them and the
// destructor puts the roots back.
class ReleaseHost : public ::testing::Test {
 protected:
  ReleaseHost() {
    // Must come before the feed is created: the feed listens on port 443, and it has to do so
    // inside the new namespace.
    FreshLoopback();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/glrh-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    downloads_ = dir_ / "download";
    fs::create_directories(dir_ / "ca");
    // The certificate is issued for localhost, the name Url() puts into every address; under
    // another name the TLS handshake would fail.
    ca_ = release_feed::TestCa::Create((dir_ / "ca").string(), {"localhost"});
    feed_ = std::make_unique<release_feed::ReleaseFeed>(ca_, 443);
    vumo_common::set_system_roots({ca_.ca_file, ""});
    vumo_common::reset_tls_cache();
    fs::create_directories(downloads_);
    ::chmod(downloads_.c_str(), 0700);
  }
  ~ReleaseHost() override {
    // The host is stopped first, then the roots are reset, and only then does the folder go,
    // because it holds the authority file the roots point to.
    feed_.reset();
    vumo_common::set_system_roots({});
    fs::remove_all(dir_);
  }

  // No port is given, so the addresses mean 443, the https default, which is where the feed
  // listens.
  std::string Url(const std::string& path) const { return "https://localhost" + path; }
  std::string ImagePath(const std::string& id = "v1.6.0") const {
    return kDownloadPath + id + "/Velmoran.dmg";
  }

  // The id and the version are separate so that a test can let them disagree. The image address
  // follows the id, and digest and size are taken from image_, so an unedited document matches
  // what Publish() serves.
  ordered_json Metadata(const std::string& id, const std::string& version) const {
    return {{"schema_version", 1},
            {"app", "velmoran"},
            {"package_id", "velmoran"},
            {"release_id", id},
            {"version", version},
            {"published_at", "2026-12-01T00:00:00Z"},
            {"artifacts",
             {{{"platform", "macos"},
               {"arch", "aarch64"},
               {"format", "dmg"},
               {"url", Url(ImagePath(id))},
               {"file_name", "Velmoran.dmg"},
               {"sha256", Sha256Hex(image_)},
               {"size", image_.size()}}}},
            {"signature_key_id", "2026-ed25519-main"}};
  }

  // Metadata and signature of a release at `id`'s download folder, and its image.
  void Publish(const std::string& id, const std::string& metadata,
               const macos_signing::KeyPair& key = macos_signing::ReleaseTestKey(),
               const std::string& key_id = "2026-ed25519-main") {
    feed_->Set(kDownloadPath + id + "/velmoran-update.json", {200, metadata});
    // Signs the very text that is served. With another key the signature document is still well
    // formed, and only the check against the known key can refuse it.
    feed_->Set(kDownloadPath + id + "/velmoran-update.json.sig",
               {200, macos_signing::SignUpdateMetadata(kUpdateSigningContext, metadata, key, key_id)});
    feed_->Set(ImagePath(id), {200, image_});
  }
  void PublishGood(const std::string& id = "v1.6.0", const std::string& version = "1.6.0") {
    Publish(id, Metadata(id, version).dump(2));
  }

  // The verified artifact downloaded into the private folder.
  tl::expected<fs::path, Error> Update(const std::string& release_url) {
    // Runs the steps of a real update in order: metadata and signature, the artifact's address,
    // then the image. Each failure returns at once, which is what lets the tests claim that a
    // refused release never causes a request for its image.
    auto artifact = fetch_update_metadata(release_url);
    if (!artifact) return tl::unexpected(artifact.error());
    if (!check_artifact_url(artifact->url)) return tl::unexpected(Error("artifact URL refused"));
    // The name comes from the metadata, so it is used as a path only after the metadata has been
    // verified.
    const fs::path destination = downloads_ / artifact->file_name;
    auto got = download::download_update_artifact(artifact->url, destination.string(), artifact->size,
                                                  artifact->sha256);
    if (!got) return tl::unexpected(got.error());
    return destination;
  }

  // Hidden names are listed too, so a forgotten temporary file such as
  // ".Velmoran.dmg.<pid>.<number>.download" shows up as well as the final one.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  fs::path downloads_;
  release_feed::TestCa ca_;
  std::unique_ptr<release_feed::ReleaseFeed> feed_;
  // 100010 bytes: 100000 fill characters and the ten of "disk image".
  std::string image_ = std::string(100000, 'd') + "disk image";
};

TEST_F(ReleaseHost, VersionCheckAnswers) {
  const std::string tag = Url("/velmoran/velmoran/releases/tag/");
  // An error of "?" means that the check must fail but the wording is left open. An empty url with
  // an empty error is a check that succeeds without offering anything, as for v1.5.1 and v1.4.9,
  // while v1.5.2 is already offered. The array rows use the record's other accepted form, with url
  // as its only member.
  const struct {
    int status;
    std::string body;
    std::string url;    // software_update_url afterwards
    std::string error;  // empty: the check succeeds
  } cases[] = {
      {200, R"({"url":")" + tag + R"(v1.5.2"})", tag + "v1.5.2", ""},
      {200, R"({"url":")" + tag + R"(1.5.2/"})", tag + "1.5.2/", ""},
      {200, R"({"n":1,"a":[1,{"x":null}],"o":{"url":3},"url":")" + tag + R"(v2.0.0","z":null} )",
       tag + "v2.0.0", ""},
      {200, R"([")" + tag + R"(v1.6.0"])", tag + "v1.6.0", ""},
      {200, R"({"url":")" + tag + R"(v1.5.1"})", "", ""},
      {200, R"({"url":")" + tag + R"(v1.4.9"})", "", ""},
      {200, "{}", "", "relative URL without a base"},
      {200, R"({"url":""})", "", "relative URL without a base"},
      {200, "[]", "", "relative URL without a base"},
      {200, R"({"url":")" + tag + R"(v1.6.0","url":")" + tag + R"(v1.6.0"})", "", "?"},
      {200, R"({"url":")" + tag + R"(v1.6.0"} x)", "", "?"},
      {200, R"([")" + tag + R"(v1.6.0","x"])", "", "?"},
      {200, R"({"url":"https://evil.example/velmoran/velmoran/releases/tag/v9.9.9"})", "",
       "Update URL is not a GitHub HTTPS release URL: "
       "https://evil.example/velmoran/velmoran/releases/tag/v9.9.9"},
      {200, R"({"url":")" + tag + R"(v1.6"})", "", "Release id is not a stable display version: v1.6"},
      {503, R"({"url":")" + tag + R"(v1.6.0"})", "",
       "Software update check failed with HTTP status: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    feed_->Set("/version/latest", {c.status, c.body});
    auto got = check_software_update();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.body << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.body;
      if (c.error != "?") {
        EXPECT_EQ(got.error().message, c.error) << c.body;
      }
    }
    // The rows share one process-wide address. The v1.5.1 row comes right after one that offered
    // v1.6.0, so its empty result also shows that an earlier offer is withdrawn and not kept.
    EXPECT_EQ(software_update_url(), c.url) << c.body;
  }
  // The answering stack is remembered for the address.
  EXPECT_EQ(vumo_common::tls_cached_kind("https://localhost/version/latest"), vumo_common::TlsType::Corels);
}

// With nothing remembered, a server only the system's stack can talk to is
// reached on the second try, and that stack is used from then on.
TEST(VersionCheck, FallsBackToTheSystemStackOnce) {
  // Does the setup by hand instead of using ReleaseHost, because the fixture's feed would already
  // occupy port 443 in its namespace.
  FreshLoopback();
  vumo_common::reset_tls_cache();
  standin::TestPki pki;
  // The roots must name this server's own authority, otherwise the system's stack would refuse the
  // certificate and there would be no successful second try.
  vumo_common::set_system_roots({pki.ca().ca_file, ""});
  standin::HttpsServer legacy(pki, standin::TlsServerMode::LegacyOnly, 200, 443);
  const std::string target = "https://localhost/version/latest";
  // Confirms the starting point: a remembered stack would skip the first try and make the counts
  // below meaningless.
  EXPECT_FALSE(vumo_common::tls_cached_kind(target));
  (void)check_software_update();  // the body is no answer; the stack that reached it counts
  EXPECT_EQ(vumo_common::tls_cached_kind(target), vumo_common::TlsType::NativeTls);
  // The failed try of the built-in stack does not count as a handshake, so one is the mark of the
  // system's stack alone.
  EXPECT_EQ(legacy.handshakes(), 1u);
  // The first check also connected for its failed try, so the total is not compared; only the
  // growth caused by the second check matters.
  const size_t connections = legacy.connections();
  (void)check_software_update();
  EXPECT_EQ(legacy.connections(), connections + 1);  // no second try on the built-in stack
  EXPECT_EQ(legacy.handshakes(), 2u);
  // There is no fixture destructor here, so the global roots and the remembered stack have to be
  // reset for the tests that follow.
  vumo_common::set_system_roots({});
  vumo_common::reset_tls_cache();
}

TEST_F(ReleaseHost, VersionRequestDescribesThisMac) {
  // The answer holds no address, so both checks below fail. That does not matter, as only the
  // logged requests are examined.
  feed_->Set("/version/latest", {200, "{}"});
  // Replaces two facts about the machine with fixed values, so the whole request body can be
  // compared as text. The second check runs with the defaults.
  VersionCheckSources sources;
  sources.os_version = [] { return std::string("26.1"); };
  sources.device_id = [] { return std::vector<uint8_t>{0, 7, 255}; };
  (void)check_software_update(sources);
  (void)check_software_update();
  // The log keeps the order of the requests: entry 0 comes from the fixed sources and entry 1 from
  // the defaults. The size is asserted first because both entries are indexed below.
  auto log = feed_->RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/version/latest");
  EXPECT_EQ(log[0].content_type, "application/json");
  EXPECT_EQ(
      log[0].body,
      R"({"os":"macos","os_version":"26.1","arch":"aarch64","device_id":[0,7,255],"typ":"velmoran-client"})");
  // By default the device id is the host fingerprint of the eleven facts.
  auto plain = nlohmann::json::parse(log[1].body);
  // Computed again here and compared with what was sent, so the fingerprint also has to be the
  // same from one call to the next.
  const auto fingerprint = host_fingerprint_of_facts();
  EXPECT_EQ(fingerprint.size(), 96u);
  EXPECT_EQ(plain["device_id"].get<std::vector<uint8_t>>(), fingerprint);
  // A lone 0xff byte is not valid UTF-8. The request is still produced, with an empty os_version,
  // and an empty device id becomes an empty array.
  EXPECT_EQ(version_check_request_json({"\xff", {}}),
            R"({"os":"macos","os_version":"","arch":"aarch64","device_id":[],"typ":"velmoran-client"})");
}

TEST_F(ReleaseHost, AGoodUpdateIsDownloadedAndVerified) {
  PublishGood();
  feed_->Set("/version/latest",
             {200, R"({"url":"https://localhost/velmoran/velmoran/releases/tag/v1.6.0"})"});
  ASSERT_TRUE(check_software_update());
  // The update below starts from this address, so the test stops here if the check did not offer
  // it.
  ASSERT_EQ(software_update_url(), "https://localhost/velmoran/velmoran/releases/tag/v1.6.0");

  auto got = Update(software_update_url());
  ASSERT_TRUE(got) << got.error().message << " " << got.error().cause;
  EXPECT_EQ(ReadFile(*got), image_);
  // Exactly one name also means that the temporary file is gone once the image has its final name.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"Velmoran.dmg"});
  struct stat st {};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: readable and writable for the
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Metadata first, then its signature, then the image; each from the release's own folder.
  std::vector<std::string> gets;
  // The version check is a POST to the same host, so filtering on GET leaves just the three
  // downloads.
  for (const auto& r : feed_->RequestLog())
    if (r.method == "GET") gets.push_back(r.path);
  EXPECT_EQ(gets, (std::vector<std::string>{kDownloadPath + "v1.6.0/velmoran-update.json",
                                            kDownloadPath + "v1.6.0/velmoran-update.json.sig", ImagePath()}));

  // An intact file already there is used without a request.
  const size_t before = feed_->RequestLog().size();
  auto again =
      download::download_update_artifact(Url(ImagePath()), got->string(), image_.size(), Sha256Hex(image_));
  EXPECT_TRUE(again);
  // An unchanged request count proves that the file on disk was accepted by its size and digest
  // alone.
  EXPECT_EQ(feed_->RequestLog().size(), before);
}

TEST_F(ReleaseHost, ForgedOrMismatchedMetadataIsRefused) {
  // Every case asks for this same release; only what the host serves for it differs.
  const std::string tag = Url("/velmoran/velmoran/releases/tag/v1.6.0");
  const auto stranger = macos_signing::StrangerKey();
  const auto key = macos_signing::ReleaseTestKey();
  // Each case names the first rule that must fail. The replayed metadata carries a valid signature
  // by the right key, so only the version gives it away. In the next case the version agrees and
  // the release id "1.6.0" differs from "v1.6.0" by a single letter.
  const struct {
    const char* name;
    std::function<void()> publish;
    const char* message;
  } cases[] = {
      {"arbitrary package signed by someone else",
       [&] { Publish("v1.6.0", Metadata("v1.6.0", "1.6.0").dump(), stranger); },
       "invalid update metadata signature"},
      {"other key id",
       [&] { Publish("v1.6.0", Metadata("v1.6.0", "1.6.0").dump(), key, "2027-ed25519-next"); },
       "unsupported update signature key"},
      {"replayed metadata of an older release",
       [&] { Publish("v1.6.0", Metadata("v1.5.0", "1.5.0").dump()); }, "update metadata version mismatch"},
      {"same version, other release", [&] { Publish("v1.6.0", Metadata("1.6.0", "1.6.0").dump()); },
       "update metadata release id mismatch"},
      {"other product",
       [&] {
         auto m = Metadata("v1.6.0", "1.6.0");
         // Changed before signing, so the signature fits and the refusal has to come from the
         // package rule.
         m["package_id"] = "velmoran-host";
         Publish("v1.6.0", m.dump());
       },
       "update metadata package id is not allowed"},
      {"image outside the release folder",
       [&] {
         auto m = Metadata("v1.6.0", "1.6.0");
         // Same host and same file name, but the folder of another release: the prefix includes
         // the release id and not just the host.
         m["artifacts"][0]["url"] = Url(ImagePath("v1.5.0"));
         Publish("v1.6.0", m.dump());
       },
       "update artifact URL is outside expected release prefix"},
      {"duplicate members in the signature",
       [&] {
         const std::string m = Metadata("v1.6.0", "1.6.0").dump();
         Publish("v1.6.0", m);
         std::string sig =
             macos_signing::SignUpdateMetadata(kUpdateSigningContext, m, key, "2026-ed25519-main");
         // Position 1 is just behind the opening brace, so key_id now appears twice with the same
         // value. A repeated member is refused even when both copies agree.
         sig.insert(1, R"("key_id":"2026-ed25519-main",)");
         feed_->Set(kDownloadPath + "v1.6.0/velmoran-update.json.sig", {200, sig});
       },
       "invalid update signature JSON"},
      {"oversize sidecar",
       [&] {
         // One byte above the limit of 1048576. A body of exactly the limit is accepted in
         // SlowServerAndRedirects.
         feed_->Set(kDownloadPath + "v1.6.0/velmoran-update.json", {200, std::string(1048577, ' ')});
       },
       "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes"},
      {"endless sidecar",
       [&] {
         // This body has no end, so the limit has to be applied while reading; a check after the
         // last byte would never be reached.
         feed_->Set(kDownloadPath + "v1.6.0/velmoran-update.json", {200, "{", "", Delivery::Endless});
       },
       "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes"},
      {"missing signature",
       [&] {
         Publish("v1.6.0", Metadata("v1.6.0", "1.6.0").dump());
         // Replaces only the signature's answer; the metadata and the image stay available and
         // correct.
         feed_->Set(kDownloadPath + "v1.6.0/velmoran-update.json.sig", {404, ""});
       },
       "Failed to download update metadata sidecar: 404 Not Found"},
  };
  for (const auto& c : cases) {
    feed_ = std::make_unique<release_feed::ReleaseFeed>(ca_, 443);
    // A complete good release is laid down first, so each case disturbs just its own part and
    // cannot fail for want of something else.
    PublishGood();
    c.publish();
    auto got = Update(tag);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
    // The image is never fetched for a refused release.
    for (const auto& r : feed_->RequestLog()) EXPECT_NE(r.path, ImagePath()) << c.name;
  }
}

TEST_F(ReleaseHost, ImageThatDoesNotMatchLeavesNothingBehind) {
  const std::string destination = (downloads_ / "Velmoran.dmg").string();
  const std::string digest = Sha256Hex(image_);
  const uint64_t size = image_.size();
  std::string flipped = image_;
  // Flipping one bit keeps the length, so the size check passes and only the digest can reveal the
  // change.
  flipped[5000] ^= 1;
  // The first three rows break the size and never reach the digest. The 404 is reported as such
  // instead of being judged as a short file.
  const struct {
    const char* name;
    Answer answer;
    std::string message;  // a prefix; the temporary path follows where it is named
  } cases[] = {
      {"one byte more", {200, image_ + "x"}, "Update artifact size mismatch for "},
      {"one byte less", {200, image_.substr(1)}, "Update artifact size mismatch for "},
      {"endless data", {200, image_, "", Delivery::Endless}, "Update artifact size mismatch for "},
      {"other bytes", {200, flipped}, "SHA256 mismatch for "},
      {"missing", {404, ""}, "Failed to download the new version file: 404 Not Found"},
  };
  for (const auto& c : cases) {
    feed_->Set(ImagePath(), c.answer);
    auto got = download::download_update_artifact(Url(ImagePath()), destination, size, digest);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().message.starts_with(c.message)) << c.name << ": " << got.error().message;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
  }
  // The size mismatch names the temporary file and never more than one extra byte.
  feed_->Set(ImagePath(), {200, image_, "", Delivery::Endless});
  auto endless = download::download_update_artifact(Url(ImagePath()), destination, size, digest);
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message.find("/download/.Velmoran.dmg."), std::string::npos)
      << endless.error().message;
  // With an image of 100010 bytes the message says 100011 were received: reading stops at the
  // first byte too many, however much the server would still send.
  EXPECT_TRUE(endless.error().message.ends_with(fmt::format(": expected {}, got {}", size, size + 1)));

  // The scheme is refused when the client is made, before there is anything to connect with.
  EXPECT_EQ(download::strict_https_client("http://localhost/x").error().message,
            "Strict HTTP client requires HTTPS: http://localhost/x");
}

TEST_F(ReleaseHost, SlowServerAndRedirects) {
  feed_->Set("/slow.json", {200, "{\"a\":1}", "", Delivery::Trickle, std::chrono::milliseconds(200)});
  auto slow = download::download_sidecar(Url("/slow.json"), std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  // Leaves out the first letter so that both "Timeout" and "timeout" are matched.
  EXPECT_NE(slow.error().message.find("imeout"), std::string::npos) << slow.error().message;

  // The release host may send the image elsewhere on https; what arrives is still checked.
  feed_->Set(ImagePath(), {302, "", Url("/mirror/Velmoran.dmg")});
  feed_->Set("/mirror/Velmoran.dmg", {200, image_});
  const std::string destination = (downloads_ / "Velmoran.dmg").string();
  EXPECT_TRUE(
      download::download_update_artifact(Url(ImagePath()), destination, image_.size(), Sha256Hex(image_)));
  // Without this the next download would find the intact file, use it without a request and never
  // meet the redirect.
  fs::remove(destination);
  // The target still holds the right image and the port is the same; only the scheme falls back to
  // http, and that alone must fail the download.
  feed_->Set(ImagePath(), {302, "", "http://localhost:443/mirror/Velmoran.dmg"});
  EXPECT_FALSE(
      download::download_update_artifact(Url(ImagePath()), destination, image_.size(), Sha256Hex(image_)));
  EXPECT_TRUE(Leftovers().empty());

  // A metadata document of exactly the limit is taken.
  feed_->Set("/big.json", {200, std::string(1048576, ' ')});
  auto big = download::download_sidecar(Url("/big.json"));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->size(), 1048576u);
}

TEST_F(ReleaseHost, WhatIsFoundAtTheDownloadPath) {
  feed_->Set(ImagePath(), {200, image_});
  const fs::path destination = downloads_ / "Velmoran.dmg";
  const std::string digest = Sha256Hex(image_);
  // Has to exist before the downloads run, since the messages about removed files are looked up in
  // it afterwards.
  vumo_common::log::CaptureSink log;

  // A planted link is removed, never followed; its target stays as it was.
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, destination);
  ASSERT_TRUE(
      download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(), digest));
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_FALSE(fs::is_symlink(destination));
  EXPECT_EQ(ReadFile(destination), image_);
  EXPECT_TRUE(log.contains("Removing cached update symlink: " + destination.string(), download::kLogTarget));

  // Right length, wrong bytes: removed and fetched again.
  std::string wrong = image_;
  // Same length as the real image, so the cached file passes the size check and has to be caught
  // by its digest.
  wrong[0] = 'X';
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the download looks at the file.
  std::ofstream(destination, std::ios::binary | std::ios::trunc) << wrong;
  ASSERT_TRUE(
      download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(), digest));
  EXPECT_EQ(ReadFile(destination), image_);
  EXPECT_TRUE(log.contains("Removing cached update file with invalid SHA256: SHA256 mismatch for " +
                           destination.string()));

  // A folder is never removed or used.
  fs::remove(destination);
  fs::create_directory(destination);
  auto folder =
      download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(), digest);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message,
            "Refusing to use update cache path that is not a regular file: " + destination.string());
  fs::remove(destination);

  // Temporary names that exist (a link among them) are skipped, never opened.
  const uint64_t taken = 42;
  // Rebuilds the temporary name the download will try: a dot, the file name, the process id, the
  // number from the last argument and ".download". The process id matches because the download
  // runs in this process.
  const std::string taken_name =
      (downloads_ / fmt::format(".Velmoran.dmg.{}.{}.download", ::getpid(), taken)).string();
  fs::create_symlink(target, taken_name);
  int calls = 0;
  // Gives 42, whose name is occupied by the link, on the first call and 7 on the second, so the
  // download succeeds only if it asks for another number.
  auto once_taken = [&] { return ++calls == 1 ? taken : uint64_t{7}; };
  ASSERT_TRUE(download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(),
                                                 digest, once_taken));
  EXPECT_EQ(ReadFile(target), "keep");
  // Removes the finished image again; otherwise the next call would accept it and never need a
  // temporary name.
  fs::remove(destination);
  // Never gives a free name. The number of attempts has to be limited, or this call would not
  // return.
  auto always_taken = [&] { return taken; };
  auto exhausted = download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(),
                                                      digest, always_taken);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, "Failed to create temporary update file");
  // Removes the link itself and not its target, so that the listing below shows only what the
  // downloads left.
  fs::remove(taken_name);
  EXPECT_TRUE(Leftovers().empty());

  // A malformed expected digest fails before anything is written.
  auto malformed = download::download_update_artifact(Url(ImagePath()), destination.string(), image_.size(),
                                                      std::string(63, 'a'));
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().message.starts_with("Expected update file SHA256 is malformed for "));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
