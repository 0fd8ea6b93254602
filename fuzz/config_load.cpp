// Loading a configuration file from arbitrary bytes: never a crash, and whatever
// loads must write back to a text that loads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <vumo_common/config/files.h>

namespace {

template <class Record>
void round_trip(std::string_view text) {
  using namespace vumo_common::config;
  auto record = from_toml<Record>(text);
  if (!record) return;
  auto written = to_toml(*record);
  if (!written) std::abort();
  auto again = from_toml<Record>(*written);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<vumo_common::config::Config>(text);
  round_trip<vumo_common::config::Config2>(text);
  round_trip<vumo_common::config::LocalConfig>(text);
  return 0;
}
