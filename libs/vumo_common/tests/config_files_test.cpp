/*
 * Checks how three configuration records are turned into TOML text, stored under the home folder
 * and read back. Most tests run a record through store_config_file() and load_config_file(), which
 * log a failure and carry on, with a load falling back to defaults. Others call to_toml(),
 * from_toml(), read_config_file() or write_config_file() directly, since those hand the error to
 * the caller. The suffix "", "2" or "_local" picks the file and has to match the record type. The
 * last tests let threads compete for one file, to show that a store replaces it as a whole.
 */
#include <vumo_common/config/files.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <vumo_common/log.h>

#include "support/temp_home.h"

namespace vumo_common::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;
using Kind = ConfigFileError::Kind;

class ConfigFiles : public testing::TempHome {};

// The values are picked to strain the TOML writer: the password holds both kinds of quote and a
// line break, 255 is the largest byte a key may contain, and "odd key" has a space, so it cannot
// be written as a bare TOML key. Changing a value here also means changing the golden
// identity.toml.
Config sample_identity() {
  Config c;
  c.enc_id = "00c2VhbGVk";
  c.password = "it's a \"secret\"\n";
  c.salt = "abcdefghijkmnpqrstuvwxyz23456789";
  c.key_pair = {{1, 2, 255}, {0}};
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs-1.example.net", true}, {"odd key", false}};
  return c;
}

Config2 sample_service() {
  Config2 c;
  c.rendezvous_server = "rs-1.example.net:21116";
  c.nat_type = 2;
  c.serial = -7;
  c.unlock_pin = "00cGlu";
  c.socks = Socks5Server{"socks5://127.0.0.1:1080", "me", "00cHc="};
  c.options = {{"allow-websocket", "Y"}, {"custom-rendezvous-server", "it's.example.net"}};
  return c;
}

// The size array spans a negative number, zero and 2147483647, the largest int32_t, so a narrower
// or unsigned conversion on the way to the file or back would show up.
LocalConfig sample_local() {
  LocalConfig c;
  c.remote_id = "123456789";
  c.size = {-1, 0, 800, 2147483647};
  c.fav = {"111", "it's"};
  c.options = {{"lang", "de"}};
  c.ui_options = {{"theme", "dark"}};
  return c;
}

fs::path golden(std::string_view name) {
  return fs::path(VUMO_TEST_DATA) / name;
}

TEST_F(ConfigFiles, PathsFollowTheApplicationName) {
  struct Case {
    const char* app;
    const char* suffix;
    const char* expected;  // relative to the home folder
  };
  // A space turns into a hyphen in the folder name but stays in the file name, so "My App" lives
  // in com.tulvane.My-App/My App.toml. A dot is left alone in both. The suffix goes straight
  // between the application name and ".toml".
  for (const Case& c : {
           Case{"Velmoran", "", "Library/Preferences/com.tulvane.Velmoran/Velmoran.toml"},
           Case{"Velmoran", "2", "Library/Preferences/com.tulvane.Velmoran/Velmoran2.toml"},
           Case{"Velmoran", "_local", "Library/Preferences/com.tulvane.Velmoran/Velmoran_local.toml"},
           Case{"My App", "", "Library/Preferences/com.tulvane.My-App/My App.toml"},
           Case{"My.App", "2", "Library/Preferences/com.tulvane.My.App/My.App2.toml"},
       }) {
    set_app_name(c.app);
    EXPECT_EQ(config_file_path(c.suffix), home() / c.expected) << c.app << c.suffix;
  }
  // The loop leaves the name at "My.App", so it is put back before the checks of config_path()
  // that follow.
  set_app_name("Velmoran");
  EXPECT_EQ(config_path(), config_dir());
  EXPECT_EQ(config_path("x.log"), config_dir() / "x.log");
}

TEST_F(ConfigFiles, HomeFallsBackToTheUserDatabase) {
  ::setenv("HOME", "", 1);
  // HOME is set but empty here, which has to count as no home at all. If the empty value were
  // used, the path would come out relative and files would land in whatever the working directory
  // is.
  EXPECT_FALSE(home_dir().empty());
  EXPECT_TRUE(config_path().is_absolute()) << config_path();
}

// The exact layout is part of the file format; golden files pin it.
TEST_F(ConfigFiles, WritesTheGoldenLayout) {
  EXPECT_EQ(to_toml(sample_identity()).value(), read_file(golden("identity.toml")));
  EXPECT_EQ(to_toml(sample_service()).value(), read_file(golden("service.toml")));
  EXPECT_EQ(to_toml(sample_local()).value(), read_file(golden("local.toml")));
  EXPECT_EQ(to_toml(Config{}).value(), read_file(golden("identity_default.toml")));
}

TEST_F(ConfigFiles, RecordsSurviveAStoreAndLoad) {
  store_config_file(sample_identity(), "");
  store_config_file(sample_service(), "2");
  store_config_file(sample_local(), "_local");
  EXPECT_EQ(load_config_file<Config>(""), sample_identity());
  EXPECT_EQ(load_config_file<Config2>("2"), sample_service());
  EXPECT_EQ(load_config_file<LocalConfig>("_local"), sample_local());
}

TEST_F(ConfigFiles, StoreIsOwnerOnlyAndLeavesNoTemporaryFile) {
  ::umask(0);  // the modes must not depend on the caller's umask
  store_config_file(sample_service(), "2");
  ::umask(022);
  // With the umask at 0, an ordinary creation would give 0666 for a file and 0777 for a folder.
  // Seeing 0600 and 0700 therefore proves that the store asks for these modes itself, also for the
  // parent folders it has to create.
  EXPECT_EQ(mode_of(config_dir() / "Velmoran2.toml"), 0600u);
  EXPECT_EQ(mode_of(config_dir()), 0700u);
  EXPECT_EQ(mode_of(home() / "Library" / "Preferences"), 0700u);
  // The listing is compared as a whole, so a temporary file left next to the target fails the test
  // whatever it is called.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config_dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Velmoran2.toml"});
}

// Names as a store makes them for its temporary file, by the process `pid`.
std::string temp_name(std::string_view stem, pid_t pid) {
  // For the stem "Velmoran2" and pid 77 this gives "Velmoran2.77_ThreadId(3)_1765980000000000000".
  // The cleanup goes by this shape, so the helper has to change together with the naming in the
  // store.
  return std::string(stem) + "." + std::to_string(pid) + "_ThreadId(3)_1765980000000000000";
}

// Yields a pid that belongs to no running process. The waitpid() matters: until the child is
// reaped its pid still exists as a zombie and would look alive. The child leaves through _exit()
// so that it runs none of the exit handlers it shares with the test program.
pid_t exited_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ConfigFiles, TemporaryFilesOfKilledStoresGoAtTheNextLoadOrStore) {
  const pid_t gone = exited_process();
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"load", [] { load_config_file<Config2>("2"); }},
      {"store", [] { store_config_file(sample_service(), "2"); }},
  };
  for (const auto& [what, operation] : operations) {
    // Each round starts from an empty folder, so what the load removed cannot make the store look
    // as if it had cleaned up too.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    // A leftover goes only if its stem, its dead pid and the full name pattern all fit. The last
    // name has the right stem but "x" where a number belongs, so it does not count as a temporary
    // file and must stay.
    const std::vector<std::string> kept = {
        temp_name("Velmoran2", ::getpid()),  // a store of this process may still be under way
        temp_name("Velmoran", gone),         // another file's: its own load or store removes it
        "Velmoran2.toml.bak",
        "Velmoran2.77_ThreadId(x)_1",
    };
    for (const auto& name : kept) write_file(config_dir() / name, "kept");
    write_file(config_dir() / temp_name("Velmoran2", gone), "left by a killed store");
    operation();
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(config_dir() / name)) << what << ": " << name;
    EXPECT_FALSE(fs::exists(config_dir() / temp_name("Velmoran2", gone))) << what;
  }
}

// The 0700 mode is for folders the store creates. One that is already there may have been opened
// up on purpose, so a store must not tighten it.
TEST_F(ConfigFiles, ExistingDirectoryKeepsItsMode) {
  fs::create_directories(config_dir());
  fs::permissions(config_dir(), fs::perms(0755));
  store_config_file(sample_service(), "2");
  EXPECT_EQ(mode_of(config_dir()), 0755u);
}

TEST_F(ConfigFiles, MissingFileGivesDefaultsSilently) {
  log::CaptureSink capture;
  EXPECT_EQ(load_config_file<Config>(""), Config{});
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ConfigFiles, UnreadableFilesAreLoggedAndGiveDefaults) {
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  // Each text must spoil the whole record, not just one field. The byte 256 is the first value
  // that does not fit. Text that is not UTF-8 is turned away while reading, before any TOML
  // parsing, which is why its message differs from the rest.
  const Case cases[] = {
      {"not TOML", "enc_id = \n", "Bad TOML data"},
      {"duplicate key", "salt = 'a'\nsalt = 'b'\n", "Bad TOML data"},
      {"wrong type", "salt = 5\n", "Bad TOML data"},
      {"key pair of one array", "key_pair = [[1, 2]]\n", "Bad TOML data"},
      {"key pair with a byte over 255", "key_pair = [[256], []]\n", "Bad TOML data"},
      {"key pair of texts", "key_pair = ['a', 'b']\n", "Bad TOML data"},
      {"flag that is no boolean", "[keys_confirmed]\nx = 'yes'\n", "Bad TOML data"},
      {"not UTF-8", "salt = '\xff\xfe'\n", "Failed to read configuration file"},
  };
  const fs::path path = config_dir() / "Velmoran.toml";
  for (const Case& c : cases) {
    write_file(path, c.content);
    log::CaptureSink capture;
    EXPECT_EQ(load_config_file<Config>(""), Config{}) << c.name;
    const auto lines = capture.lines();
    // The capture is created anew for each case, so exactly one line means that this load reported
    // its problem once and no other line came with it.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, "vumo_common::config");
    EXPECT_EQ(lines[0].message, "Failed to load config '" + path.string() + "': " + c.message) << c.name;
  }
}

TEST_F(ConfigFiles, FolderInPlaceOfTheFileIsLogged) {
  // A folder with the file's name is not a missing file. It has to be reported, unlike the silent
  // defaults for a path where nothing exists.
  fs::create_directories(config_dir() / "Velmoran2.toml");
  log::CaptureSink capture;
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  EXPECT_TRUE(capture.contains("Failed to read configuration file", "vumo_common::config"));
}

TEST_F(ConfigFiles, UnknownKeysAreIgnoredAndDroppedAtTheNextStore) {
  const fs::path path = config_dir() / "Velmoran_local.toml";
  write_file(path, "remote_id = '42'\nfuture = [1, 2]\n[future_table]\na = 1\n");
  const LocalConfig loaded = load_config_file<LocalConfig>("_local");
  EXPECT_EQ(loaded.remote_id, "42");
  // The text has no size key, and a missing key keeps its default of four zeros instead of failing
  // the load.
  EXPECT_EQ(loaded.size, (std::array<int32_t, 4>{0, 0, 0, 0}));
  store_config_file(loaded, "_local");
  EXPECT_EQ(read_file(path).find("future"), std::string::npos) << read_file(path);
}

TEST_F(ConfigFiles, ServiceSettingsReadEachFieldLeniently) {
  const fs::path path = config_dir() / "Velmoran2.toml";
  // In this record a field of the wrong type falls back alone: nat_type, serial and unlock_pin
  // come back as 0, 0 and empty while rendezvous_server is still read. The same goes inside the
  // socks table, where the proxy survives although password is an array.
  write_file(path,
             "rendezvous_server = 'a.example.net'\nnat_type = 'x'\nserial = 4294967296\nunlock_pin = 3\n"
             "[options]\nkey = 5\n[socks]\nproxy = 'p:1'\npassword = []\nother = 1\n");
  Config2 loaded = load_config_file<Config2>("2");
  EXPECT_EQ(loaded.rendezvous_server, "a.example.net");
  EXPECT_EQ(loaded.nat_type, 0);
  EXPECT_EQ(loaded.serial, 0);
  EXPECT_EQ(loaded.unlock_pin, "");
  EXPECT_TRUE(loaded.options.empty());
  EXPECT_EQ(loaded.socks, (Socks5Server{"p:1", "", ""}));

  // A proxy setting that is not a table spoils the whole file.
  write_file(path, "rendezvous_server = 'a.example.net'\nsocks = 'p:1'\n");
  log::CaptureSink capture;
  EXPECT_EQ(load_config_file<Config2>("2"), Config2{});
  EXPECT_TRUE(capture.contains("Bad TOML data"));
}

TEST_F(ConfigFiles, LocalSizeMustHoldFourIntegers) {
  // The local record is stricter than the service record: three entries, or 2147483648, which is
  // one more than an int32_t holds, fail the whole text. The third text fails because TOML forbids
  // a repeated key.
  for (const char* text :
       {"size = [1, 2, 3]\n", "size = [1, 2, 3, 2147483648]\n", "remote_id = 'a'\nremote_id = 'b'\n"}) {
    EXPECT_FALSE(from_toml<LocalConfig>(text)) << text;
  }
  EXPECT_EQ(from_toml<LocalConfig>("size = [1, 2, 3, -4]\n")->size, (std::array<int32_t, 4>{1, 2, 3, -4}));
}

TEST_F(ConfigFiles, OlderIdentityFileMayCarryThePlainId) {
  EXPECT_EQ(from_toml<Config>("id = '123456789'\n")->id, "123456789");
  Config with_id;
  with_id.id = "123";
  EXPECT_NE(to_toml(with_id)->find("id = '123'"), std::string::npos);
  // The search starts with a line break because "enc_id =" also ends in "id =" and would match
  // without it. An empty id is not written at all.
  EXPECT_EQ(to_toml(Config{})->find("\nid ="), std::string::npos);
}

TEST_F(ConfigFiles, TextThatIsNotUtf8CannotBeSerialised) {
  Config2 c;
  // The byte 0xff never occurs in valid UTF-8, so no TOML text can carry it.
  c.options["k"] = "\xff";
  ASSERT_FALSE(to_toml(c));
  EXPECT_EQ(to_toml(c).error().kind(), Kind::SerializeTomlError);
  log::CaptureSink capture;
  // store_config_file() returns nothing, so the log line is the sole sign of the failure. Its "2"
  // is the file's suffix. No target file may appear, since there is no text to put in it.
  store_config_file(c, "2");
  EXPECT_TRUE(capture.contains("Failed to store 2 config: Failed to serialize configuration data into TOML"));
  EXPECT_FALSE(fs::exists(config_dir() / "Velmoran2.toml"));
}

TEST_F(ConfigFiles, StoreFailuresAreLoggedAndKeepTheOldFile) {
  // A plain file where the configuration folder should be.
  write_file(home() / "Library" / "Preferences", "not a folder");
  {
    log::CaptureSink capture;
    store_config_file(sample_service(), "2");
    EXPECT_TRUE(
        capture.contains("Failed to store 2 config: Failed to create directory", "vumo_common::config"));
  }
  // The obstacle has to go first, or create_directories() below would throw on it.
  fs::remove(home() / "Library" / "Preferences");

  // A folder in place of the target: the rename fails and the temporary file goes.
  fs::create_directories(config_dir() / "Velmoran.toml" / "inside");
  log::CaptureSink capture;
  store_config_file(sample_identity(), "");
  // The two spaces are right: the suffix between them is empty for the identity file.
  EXPECT_TRUE(capture.contains("Failed to store  config: Failed to write configuration file"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config_dir())) ++entries;
  // The one entry is the blocking folder itself. A second one would be the temporary file of the
  // failed store.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFiles, PathWithoutParentIsABadDirectory) {
  auto stored = write_config_file(Config{}, fs::path());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), Kind::BadConfigDirectory);
  EXPECT_EQ(stored.error().message(), "Bad configuration directory:  is a root or prefix");
  // The root is a case of its own: parent_path() of "/" is "/" again, not empty, so a check for an
  // empty parent alone would let it through.
  EXPECT_EQ(write_config_file(Config{}, fs::path("/")).error().kind(), Kind::BadConfigDirectory);
}

TEST_F(ConfigFiles, ErrorMessagesAreFixedPerKind) {
  // The detail given to the constructor must not show up in these messages. BadConfigDirectory is
  // not in the table because its message contains the path.
  const std::pair<Kind, const char*> table[] = {
      {Kind::BadTomlData, "Bad TOML data"},
      {Kind::DirectoryCreationFailed, "Failed to create directory"},
      {Kind::GeneralLoadError, "Failed to load configuration file"},
      {Kind::SerializeTomlError, "Failed to serialize configuration data into TOML"},
      {Kind::WriteConfigurationFileError, "Failed to write configuration file"},
      {Kind::ReadConfigurationFileError, "Failed to read configuration file"},
      {Kind::OpenConfigurationFileError, "Failed to open configuration file"},
      {Kind::SetPermissionsFileError, "Failed to set configuration file permissions"},
  };
  for (const auto& [kind, message] : table) EXPECT_EQ(ConfigFileError(kind, "detail").message(), message);
}

// Readers racing a writer see the old or the new file, never a mix or a partial one.
TEST_F(ConfigFiles, ReadersNeverSeeAPartialFile) {
  Config2 small = sample_service();
  Config2 large = sample_service();
  // The option values alone come to 2000 times 40, or 80000 bytes, so a store writing straight
  // into the target would leave a reader a real chance to catch it half done.
  for (int i = 0; i < 2000; ++i) large.options["key-" + std::to_string(i)] = std::string(40, 'v');
  const std::string small_text = to_toml(small).value(), large_text = to_toml(large).value();
  // The file has to exist before the first read. It starts out small, and the writer begins with
  // the large text, so its first store is already a change.
  store_config_file(small, "2");

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) store_config_file(i % 2 ? small : large, "2");
    done = true;
  });
  const fs::path path = config_dir() / "Velmoran2.toml";
  size_t reads = 0;
  // The writer may be done before this loop gets going, so at least ten reads are made in any
  // case.
  while (!done || reads < 10) {
    const std::string seen = read_file(path);
    ASSERT_TRUE(seen == small_text || seen == large_text) << "partial file of " << seen.size() << " bytes";
    ++reads;
  }
  writer.join();
}

TEST_F(ConfigFiles, ConcurrentStoresEachReplaceTheWholeFile) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      // Each thread writes its own number, 0 to 3, and the last store wins. All four share one
      // pid, so the pid alone cannot keep their temporary files apart.
      Config2 c;
      c.serial = t;
      for (int i = 0; i < 50; ++i) store_config_file(c, "2");
    });
  }
  for (auto& w : writers) w.join();
  // read_config_file() is used because it reports a damaged file. load_config_file() would turn it
  // into defaults, and the default serial 0 would pass the range check below.
  auto loaded = read_config_file<Config2>(config_dir() / "Velmoran2.toml");
  ASSERT_TRUE(loaded);
  EXPECT_GE(loaded->serial, 0);
  EXPECT_LT(loaded->serial, 4);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vumo_common::config
