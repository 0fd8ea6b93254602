// What the updater finds in its cache folder, which another program running
// as the user can write: the ready record naming a stage, and the stage's
// manifest (signed here with the test release key, so the check behind the
// signature is reached). The first byte chooses which of the two the input is.
// No input may crash the reader or the clean-up, and a stage outside the cache
// folder is never accepted.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <macos_signing/keys.h>

#include "cache_darwin.h"
#include "stage.h"

using namespace ostlerwick::updater;

namespace {

const char* const kProduct = "technician";

struct Cache {
  std::string root;
  std::string stage;
};

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

Cache make_cache() {
  char home[] = "/tmp/glim-fuzz-cache-XXXXXX";
  if (!::mkdtemp(home) || ::setenv("HOME", home, 1) != 0) std::abort();
  Cache cache;
  auto root = CacheRoot();
  if (!root || !privateDir(*root)) std::abort();
  cache.root = *root;
  cache.stage = cache.root + "/" + std::string(kStagePrefix) + "fuzz";
  return cache;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Cache cache = make_cache();
  static const macos_signing::KeyPair key = macos_signing::ReleaseTestKey();
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // A clean-up may have removed the stage or the folder.
  (void)privateDir(cache.root);
  ::mkdir(cache.stage.c_str(), 0700);
  const std::string record = cache.root + "/ready-" + kProduct + ".json";
  if (data[0] & 1) {
    write_file(record, "{\"stage\":\"" + cache.stage + "\"}");
    write_file(cache.stage + "/manifest.json", macos_signing::SignEnvelope(rest, key));
  } else {
    write_file(record, rest);
  }
  if (auto staged = Cached(kProduct); staged && staged->stage != cache.stage) std::abort();
  (void)CleanupCache(kProduct, true);
  return 0;
}
