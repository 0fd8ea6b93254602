/*
 * Turns facts about the computer into fingerprint bytes: readers collect the facts as text, the
 * named ones are joined in the caller's order, the front is hashed and the last 32 bytes are
 * encrypted. Facts are gathered once per HostFingerprint, on first use, and every later answer is
 * built from that copy. The free functions at the end share one process-wide instance, whose
 * sources can be replaced only before its first use. A source that is absent or fails yields a
 * fallback text, not an error.
 */
#include <vumo_common/fingerprint.h>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <vumo_common/config/identity.h>
#include <vumo_common/utf8.h>

namespace vumo_common {

namespace {

// Setting bit 0x20 folds upper case to lower, so 'B' and 'b' both give 11. The input must be a hex
// digit, as nothing here checks it.
consteval uint8_t hex_digit(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The array bound of 33 is 32 digits plus the terminating zero, so a key text of another length
// does not compile.
consteval std::array<uint8_t, 16> key_from_hex(const char (&hex)[33]) {
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]);
  return key;
}

}  // namespace

// Computed at compile time, so the key is ready before any run-time initialiser could ask for a
// fingerprint.
const std::array<uint8_t, 16> kFingerprintKey = key_from_hex(GLIM_FINGERPRINT_KEY);

namespace {

constexpr size_t kFieldWidth = 16;
// Room for the two 16-byte fields, id and addr. They land in the encrypted part only when they are
// the last two names asked for.
constexpr size_t kTailLimit = 32;

// The id's first 16 bytes, cut back to a whole character, then spaces to 16
// bytes: the field stays one AES block however the id is written.
std::string id_field(std::string id) {
  if (id.size() > kFieldWidth) {
    // Here id[16] exists, as the text is longer than 16 bytes. If a two-byte character occupies
    // bytes 15 and 16, byte 16 is a continuation byte, so the cut moves to 15 and one space fills
    // the field.
    size_t cut = kFieldWidth;
    while (cut > 0 && (static_cast<uint8_t>(id[cut]) & 0xC0) == 0x80) --cut;
    id.resize(cut);
  }
  id.resize(kFieldWidth, ' ');
  return id;
}

// Without colons a MAC has 12 digits, so four zeros complete the block: "AA:BB:CC:DD:EE:FF"
// becomes "AABBCCDDEEFF0000". An empty text becomes sixteen zeros. The letter case is kept, so it
// affects the fingerprint.
std::string addr_field(std::string mac) {
  std::erase(mac, ':');
  if (mac.size() < kFieldWidth) mac.resize(kFieldWidth, '0');
  return mac;
}

std::string upper_mac_text(const MacAddress& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text += ':';
    text += kHex[mac[i] >> 4];
    text += kHex[mac[i] & 15];
  }
  return text;
}

// Prefers the MAC of the default route's interface, in the tool's own letter case, and falls back
// to the interface scan, written in upper case. Empty when neither source has one.
std::string host_mac_text(const HostFactSources& sources) {
  if (auto route = default_route_mac(sources); route && route->mac && !route->mac->empty())
    return *route->mac;
  if (!sources.interfaces) return {};
  auto scanned = sources.interfaces();
  if (scanned && *scanned) return upper_mac_text(**scanned);
  return {};
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The test is <= so that the text after the last newline counts as a line even when empty: "a\n"
  // gives "a" and "". The last pass sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Splits on white space, so "  interface: en0" gives "en0"; a blank line gives none.
std::optional<std::string> last_word(const std::string& line) {
  std::istringstream words(line);
  std::optional<std::string> last;
  for (std::string word; words >> word;) last = word;
  return last;
}

// Standard output of the tool when it started and printed UTF-8.
tl::expected<std::string, std::string> tool_output(const HostFactSources& sources, const std::string& tool,
                                                   const std::vector<std::string>& args) {
  // An empty runner is reported as an error like any failed start, so callers have one failure
  // path. The text is checked as UTF-8 before anyone parses it.
  if (!sources.run) return tl::unexpected(std::string("no way to run ") + tool);
  CommandResult result = sources.run(tool, args);
  if (!result.started) return tl::unexpected("failed to run " + tool);
  if (!is_valid_utf8(result.output)) return tl::unexpected(tool + " printed invalid UTF-8");
  return std::move(result.output);
}

// Encrypts exactly 16 bytes. ECB takes no IV, so equal facts give equal bytes on every run, and
// with padding off no final call is needed.
void aes_block(const uint8_t* in, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kFingerprintKey.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out, &written, in, 16) == 1 && written == 16;
  EVP_CIPHER_CTX_free(ctx);
  // A single block of a built-in cipher cannot fail short of a broken library.
  if (!ok) std::abort();
}

std::string key_of(std::span<const std::string_view> names) {
  std::string key;
  for (auto name : names) key += name;
  return key;
}

// A file that cannot be opened reads as empty text, which the cpuinfo readers turn into no
// processors and no core count.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "key : value" lines of /proc/cpuinfo, one map per processor block.
std::vector<std::map<std::string, std::string>> cpuinfo_blocks(std::string_view text) {
  // Starting with one empty block keeps back() valid from the first line on.
  std::vector<std::map<std::string, std::string>> blocks(1);
  for (const auto& line : lines_of(text)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      // A line without a colon closes the block, but only if it holds something, so several blank
      // lines in a row do not produce empty blocks.
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    auto trim = [](std::string s) {
      const auto first = s.find_first_not_of(" \t");
      if (first == std::string::npos) return std::string();
      return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    // Only the first colon separates, so a value may contain colons itself. A key repeated within
    // a block keeps its last value.
    blocks.back()[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  // The blank line at the end of the text has opened a block that nothing filled.
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

}  // namespace

std::vector<Processor> processors_from_cpuinfo(std::string_view cpuinfo) {
  std::vector<Processor> processors;
  for (const auto& block : cpuinfo_blocks(cpuinfo)) {
    // Blocks without a "processor" key describe something other than a logical processor and must
    // not add to the count.
    if (!block.contains("processor")) continue;
    Processor p;
    if (auto it = block.find("model name"); it != block.end()) p.brand = it->second;
    if (auto it = block.find("cpu MHz"); it != block.end())
      p.frequency_mhz = std::strtoull(it->second.c_str(), nullptr, 10);
    processors.push_back(std::move(p));
  }
  return processors;
}

// Counts distinct pairs of package and core, because core ids repeat from one package to the next
// and hardware threads share one. Two packages with cores 0 and 1 and two threads each give 8
// blocks but 4 cores.
std::optional<int32_t> physical_cores_from_cpuinfo(std::string_view cpuinfo) {
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& block : cpuinfo_blocks(cpuinfo)) {
    auto core = block.find("core id");
    if (core == block.end()) continue;
    auto package = block.find("physical id");
    cores.emplace(package == block.end() ? std::string() : package->second, core->second);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<int32_t>(cores.size());
}

HostFactSources HostFactSources::system() {
  HostFactSources s;
  s.processors = [] { return processors_from_cpuinfo(read_file("/proc/cpuinfo")); };
  s.physical_cpu = [] { return physical_cores_from_cpuinfo(read_file("/proc/cpuinfo")); };
  s.device_id = [] { return config::config_get_id(); };
  s.interfaces = scan_interfaces;
  s.run = system_command_runner();
  return s;
}

// The pointer leads into this object and lives only as long as it does. A new fact needs a row
// here, or fingerprint_of will skip its name.
const std::string* HostFacts::find(std::string_view name) const {
  const std::pair<std::string_view, const std::string*> table[] = {{"eol", &eol},
                                                                   {"endianness", &endianness},
                                                                   {"brand", &brand},
                                                                   {"speed_max", &speed_max},
                                                                   {"cores", &cores},
                                                                   {"physical_cores", &physical_cores},
                                                                   {"mem_total", &mem_total},
                                                                   {"platform", &platform},
                                                                   {"arch", &arch},
                                                                   {"id", &id},
                                                                   {"addr", &addr}};
  for (const auto& [fact, value] : table)
    if (fact == name) return value;
  return nullptr;
}

// Every value here feeds the hash or the encrypted tail, so changing a text or a fallback changes
// the fingerprint of the same computer. Without processors, brand and speed_max stay empty and
// cores is "0"; an unknown physical count becomes "1".
HostFacts gather_host_facts(const HostFactSources& sources) {
  HostFacts facts;
  facts.eol = "\n";
  facts.endianness = "LE";
  const auto processors = sources.processors ? sources.processors() : std::vector<Processor>();
  if (!processors.empty()) {
    facts.brand = processors.front().brand;
    facts.speed_max = std::to_string(processors.front().frequency_mhz);
  }
  facts.cores = std::to_string(processors.size());
  const auto physical = sources.physical_cpu ? sources.physical_cpu() : std::nullopt;
  facts.physical_cores = std::to_string(physical.value_or(1));
  // The snapshot is refreshed for processors only, so its memory figure is
  // always 0; the real one would change the fingerprint as memory is fitted.
  facts.mem_total = "0";
  facts.platform = "macos";
  facts.arch = "aarch64";
  facts.id = id_field(sources.device_id ? sources.device_id() : std::string());
  facts.addr = addr_field(host_mac_text(sources));
  return facts;
}

// The order of names matters, since it decides the joined text and what falls in its last 32
// bytes. Names that are not facts add nothing. A text of 100 bytes has 68 hashed and 32 encrypted,
// which gives 64 + 32 = 96 bytes.
std::vector<uint8_t> fingerprint_of(const HostFacts& facts, std::span<const std::string_view> names) {
  std::string text;
  for (auto name : names)
    if (const std::string* value = facts.find(name)) text += *value;
  const size_t hashed = text.size() > kTailLimit ? text.size() - kTailLimit : 0;
  std::vector<uint8_t> out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), reinterpret_cast<const uint8_t*>(text.data()), hashed);
  const std::string_view tail = std::string_view(text).substr(hashed);
  // Any text that is not empty leaves a tail, so this is reached only when there was nothing to
  // hash either.
  if (tail.empty()) return out;
  std::array<uint8_t, 2 * kFieldWidth> block{};
  // The last 16 bytes always fill the second block and the rest starts the first, with zeros after
  // it: a tail of 20 bytes puts 4 in the first block. A tail of 16 or fewer goes into the first
  // block and leaves the second all zero.
  if (tail.size() > kFieldWidth) {
    const size_t head = tail.size() - kFieldWidth;
    std::copy_n(tail.begin(), head, block.begin());
    std::copy_n(tail.begin() + head, kFieldWidth, block.begin() + kFieldWidth);
  } else {
    std::copy(tail.begin(), tail.end(), block.begin());
  }
  out.resize(out.size() + block.size());
  aes_block(block.data(), out.data() + crypto_hash_sha512_BYTES);
  aes_block(block.data() + kFieldWidth, out.data() + crypto_hash_sha512_BYTES + kFieldWidth);
  return out;
}

// Works in two steps: the route tool names the interface, then networksetup prints its address. A
// failure in the first step is the outer error; one in the second sits in mac, so the caller still
// learns the interface.
tl::expected<RouteMac, std::string> default_route_mac(const HostFactSources& sources) {
  auto routes = tool_output(sources, sources.route_tool, {"-n", "get", "default"});
  if (!routes) return tl::unexpected(routes.error());
  std::optional<std::string> interface;
  for (const auto& line : lines_of(*routes)) {
    // The first line that mentions "interface" decides, and its last word is taken as the name.
    if (line.find("interface") == std::string::npos) continue;
    interface = last_word(line);
    break;
  }
  if (!interface) return tl::unexpected(std::string("interface not found"));
  RouteMac found{*interface, ""};
  auto printed = tool_output(sources, sources.networksetup_tool, {"-getmacaddress", *interface});
  if (!printed) {
    found.mac = tl::unexpected(printed.error());
    return found;
  }
  // Built once and reused by later calls. The search accepts the address anywhere in the output,
  // so surrounding words do not matter.
  static const std::regex kMac(
      "([0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2})",
      std::regex::icase);
  std::smatch match;
  if (!std::regex_search(*printed, match, kMac)) {
    found.mac = tl::unexpected(std::string("wrong mac format"));
    return found;
  }
  found.mac = match.str(1);
  return found;
}

// Concurrent callers block until the first has finished, after which facts_ no longer changes and
// can be read without a lock. Creating the memo here is what lets later cached() calls store their
// answers.
const HostFacts& HostFingerprint::facts() {
  std::call_once(gathered_, [this] {
    facts_ = gather_host_facts(sources_);
    std::lock_guard lock(memo_mutex_);
    memo_.emplace();
  });
  return facts_;
}

std::vector<uint8_t> HostFingerprint::compute(std::span<const std::string_view> names) {
  return fingerprint_of(facts(), names);
}

std::vector<uint8_t> HostFingerprint::cached(std::span<const std::string_view> names) {
  const std::string key = key_of(names);
  bool remember = false;
  {
    // The lock must be released before compute(), because facts() takes the same mutex when it
    // gathers. The first call therefore stores nothing, the second with the same names computes
    // and stores, and the third is answered from the memo.
    std::lock_guard lock(memo_mutex_);
    // Before the facts are gathered there is no memo: that call keeps nothing.
    remember = memo_.has_value();
    if (remember)
      if (auto hit = memo_->find(key); hit != memo_->end()) return hit->second;
  }
  auto bytes = compute(names);
  if (remember) {
    std::lock_guard lock(memo_mutex_);
    // Two threads may both miss and compute the same key; the facts are fixed, so the later write
    // replaces equal bytes.
    memo_->insert_or_assign(key, bytes);
  }
  return bytes;
}

namespace {

struct ProcessFingerprint {
  std::mutex mutex;
  std::unique_ptr<HostFingerprint> fingerprint;
  bool used = false;
};

// A local static is built on first use, so it also works when called during the start-up of other
// static objects.
ProcessFingerprint& process_fingerprint() {
  static ProcessFingerprint p;
  return p;
}

HostFingerprint& process_host_fingerprint() {
  ProcessFingerprint& p = process_fingerprint();
  std::lock_guard lock(p.mutex);
  if (!p.fingerprint) p.fingerprint = std::make_unique<HostFingerprint>(HostFactSources::system());
  // From here on set_host_fact_sources refuses, so the instance is never replaced and the returned
  // reference stays valid after the lock is released.
  p.used = true;
  return *p.fingerprint;
}

}  // namespace

// May be called repeatedly before the first fingerprint, the last sources winning. The first
// request closes this, even if its gathering has not finished yet.
bool set_host_fact_sources(HostFactSources sources) {
  ProcessFingerprint& p = process_fingerprint();
  std::lock_guard lock(p.mutex);
  if (p.used) return false;
  p.fingerprint = std::make_unique<HostFingerprint>(std::move(sources));
  return true;
}

// Always recomputes from the gathered facts and leaves the memo alone, unlike the cached form
// below.
std::vector<uint8_t> host_fingerprint(std::span<const std::string_view> names) {
  return process_host_fingerprint().compute(names);
}

std::vector<uint8_t> cached_host_fingerprint(std::span<const std::string_view> names) {
  return process_host_fingerprint().cached(names);
}

}  // namespace vumo_common
