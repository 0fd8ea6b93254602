#include <openssl/evp.h>
#include <sodium.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <vumo_common/fingerprint.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

using Bytes = std::vector<uint8_t>;

// Order matters, because the facts are joined in the order of the names. id and addr come last and
// are 16 bytes each, so together they fill the 32 bytes that are encrypted, and what comes before
// them is hashed.
constexpr std::string_view kUpdaterFacts[] = {
    "eol",       "endianness", "brand", "speed_max", "cores", "physical_cores",
    "mem_total", "platform",   "arch",  "id",        "addr"};

Bytes sha512(std::string_view text) {
  Bytes out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return out;
}

// What the holder of the key reads back from an encrypted block.
std::string decrypt(std::span<const uint8_t> block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(16, '\0');
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kFingerprintKey.data(), nullptr);
  // Padding has to be off before the update: with it on, OpenSSL holds the last full block back
  // until the final call, and out would stay zero.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

HostFacts sample_facts() {
  HostFacts f;
  f.eol = "\n";
  f.endianness = "LE";
  f.brand = "Apple M2";
  f.speed_max = "3504";
  f.cores = "8";
  f.physical_cores = "8";
  f.mem_total = "0";
  f.platform = "macos";
  f.arch = "aarch64";
  // Both fields already have their fixed width of 16: nine digits and seven spaces here, twelve
  // hex digits and "0000" below.
  f.id = "123456789       ";
  f.addr = "a1b2c3d4e5f60000";
  return f;
}

std::string zeros(size_t n) {
  return std::string(n, '\0');
}

// The hash part covers all but the last 32 bytes of the facts; the rest is
// placed in two blocks that the version API can decrypt.
TEST(HostFingerprint, HashesTheHeadAndEncryptsTheLast32Bytes) {
  // A tail of up to 16 bytes goes into the first block, as with "macosaarch64" and its 4 zero
  // bytes. A longer one puts its last 16 bytes in the second block and the rest in the first: arch
  // and id make 23 bytes, so the 7 of "aarch64" get 9 zero bytes. Unknown names add nothing. With
  // id twice and addr there are 48 bytes, and the first 16 are hashed.
  const struct {
    std::vector<std::string_view> names;
    std::string hashed;
    std::string first_half, second_half;  // empty: no blocks at all
  } cases[] = {
      {{}, "", "", ""},
      {{"eol", "no-such-fact"}, "", "\n" + zeros(15), zeros(16)},
      {{"platform", "arch"}, "", "macosaarch64" + zeros(4), zeros(16)},
      {{"arch", "id"}, "", "aarch64" + zeros(9), "123456789       "},
      {{"id", "addr"}, "", "123456789       ", "a1b2c3d4e5f60000"},
      {{"id", "id", "addr"}, "123456789       ", "123456789       ", "a1b2c3d4e5f60000"},
      {{std::begin(kUpdaterFacts), std::end(kUpdaterFacts)},
       "\nLEApple M2350488"
       "0macosaarch64",
       "123456789       ",
       "a1b2c3d4e5f60000"},
  };
  const HostFacts facts = sample_facts();
  for (const auto& c : cases) {
    const Bytes bytes = fingerprint_of(facts, c.names);
    const std::string label = c.names.empty() ? "(none)" : std::string(c.names.front());
    ASSERT_EQ(bytes.size(), c.first_half.empty() ? 64u : 96u) << label;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 64), sha512(c.hashed)) << label;
    if (c.first_half.empty()) continue;
    EXPECT_EQ(decrypt(std::span(bytes).subspan(64, 16)), c.first_half) << label;
    EXPECT_EQ(decrypt(std::span(bytes).subspan(80, 16)), c.second_half) << label;
  }
  // The SHA-512 of nothing, as published.
  const Bytes empty = fingerprint_of(facts, {});
  EXPECT_EQ(empty[0], 0xcf);
  EXPECT_EQ(empty[1], 0x83);
  EXPECT_EQ(empty[63], 0x3e);
}

// A runner that plays the two tools from scripts and records what was run.
struct ScriptedTools {
  // An empty string differs from none: the tool ran and printed nothing.
  std::optional<std::string> route;         // none: the tool cannot start
  std::optional<std::string> networksetup;  // none: the tool cannot start
  std::vector<std::vector<std::string>> calls;

  // The returned runner holds a pointer to this object, so the object has to outlive it and must
  // not be moved.
  CommandRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> call{program};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      const auto& script = program == "/sbin/route" ? route : networksetup;
      if (!script) return CommandResult{};
      return CommandResult{true, 0, *script, ""};
    };
  }
};

constexpr const char* kRouteOutput =
    "   route to: default\n"
    "destination: default\n"
    "    gateway: 192.168.1.1\n"
    "  interface: en0\n"
    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n";

TEST(HostFingerprint, DefaultRouteMacReadsBothToolsAndSaysWhatWentWrong) {
  // Failures come in two layers. A route problem fails the whole result; a networksetup problem
  // leaves the interface known and puts the error in mac. mac_or_error holds whichever text the
  // row expects, and an absent interface marks the first layer.
  const struct {
    const char* name;
    std::optional<std::string> route, networksetup;
    std::optional<std::string> interface;  // none: an error before the interface
    std::string mac_or_error;
  } cases[] = {
      {"lower case kept", kRouteOutput, "Ethernet Address: a1:b2:c3:d4:e5:f6 (Device: en0)\n", "en0",
       "a1:b2:c3:d4:e5:f6"},
      {"upper case kept", kRouteOutput, "Ethernet Address: A1:B2:C3:D4:E5:F6\n", "en0", "A1:B2:C3:D4:E5:F6"},
      {"first of two", kRouteOutput, "aa:bb:cc:dd:ee:ff then 11:22:33:44:55:66", "en0", "aa:bb:cc:dd:ee:ff"},
      {"windows line ends", "gateway: x\r\n  interface: en3\r\n", "Ethernet Address: 00:11:22:33:44:55\r\n",
       "en3", "00:11:22:33:44:55"},
      {"no interface line", "route: writing to routing socket: not in table\n", "", std::nullopt,
       "interface not found"},
      {"route not started", std::nullopt, "", std::nullopt, "failed to run /sbin/route"},
      {"route not UTF-8", std::string("  interface: en\xff\n"), "", std::nullopt,
       "/sbin/route printed invalid UTF-8"},
      {"no address", kRouteOutput, "en0 is not a hardware port or a network service.\n", "en0",
       "wrong mac format"},
      {"short address", kRouteOutput, "Ethernet Address: a1:b2:c3:d4:e5\n", "en0", "wrong mac format"},
      {"not hexadecimal", kRouteOutput, "Ethernet Address: g1:b2:c3:d4:e5:f6\n", "en0", "wrong mac format"},
      {"networksetup not UTF-8", kRouteOutput, std::string("Ethernet Address: \xc3(a1:b2:c3:d4:e5:f6"), "en0",
       "/usr/sbin/networksetup printed invalid UTF-8"},
      {"networksetup not started", kRouteOutput, std::nullopt, "en0", "failed to run /usr/sbin/networksetup"},
  };
  for (const auto& c : cases) {
    ScriptedTools tools{c.route, c.networksetup, {}};
    HostFactSources sources;
    sources.run = tools.runner();
    auto found = default_route_mac(sources);
    if (!c.interface) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error(), c.mac_or_error) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_EQ(found->interface, *c.interface) << c.name;
    EXPECT_EQ(found->mac ? *found->mac : found->mac.error(), c.mac_or_error) << c.name;
    ASSERT_EQ(tools.calls.size(), 2u) << c.name;
    EXPECT_EQ(tools.calls[0], (std::vector<std::string>{"/sbin/route", "-n", "get", "default"})) << c.name;
    // The second command gets the interface found by the first, en3 in the row with Windows line
    // ends.
    EXPECT_EQ(tools.calls[1],
              (std::vector<std::string>{"/usr/sbin/networksetup", "-getmacaddress", *c.interface}))
        << c.name;
  }
}

TEST(HostFingerprint, FactsComeFromTheSourcesWithTheirFallbacks) {
  // The same address that the scripted tool prints in lower case. The scan's result is written in
  // upper case, so the letters tell which source was used: a1b2 for the route, A1B2 for the scan.
  const MacAddress scanned = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  // Ids are cut to 16 bytes or filled up with spaces. In "cut inside a character" 15 letters are
  // followed by a two-byte character; keeping 16 bytes would split it, so it is dropped whole and
  // one space takes its place.
  const struct {
    const char* name;
    std::string id;
    std::optional<std::string> route;
    std::optional<MacAddress> interface;
    bool scan_fails;
    std::string id_field, addr_field;
  } cases[] = {
      {"mac from the route", "123456789", kRouteOutput, scanned, false, "123456789       ",
       "a1b2c3d4e5f60000"},
      {"long id cut", "12345678901234567890", kRouteOutput, scanned, false, "1234567890123456",
       "a1b2c3d4e5f60000"},
      {"cut inside a character", "abcdefghijklmno\xc3\xa9xyz", kRouteOutput, std::nullopt, false,
       "abcdefghijklmno ", "a1b2c3d4e5f60000"},
      {"no route: interface scan", "1", "", scanned, false, "1               ", "A1B2C3D4E5F60000"},
      {"no route, no interface", "1", std::nullopt, std::nullopt, false, "1               ",
       std::string(16, '0')},
      {"no route, scan fails", "1", std::nullopt, scanned, true, "1               ", std::string(16, '0')},
  };
  for (const auto& c : cases) {
    ScriptedTools tools{c.route, "Ethernet Address: a1:b2:c3:d4:e5:f6\n", {}};
    HostFactSources sources;
    sources.run = tools.runner();
    sources.device_id = [&] { return c.id; };
    // Three outcomes: an error, a scan that finds nothing, and an address. Without a route, the
    // first two both end as sixteen '0' characters.
    sources.interfaces = [&]() -> tl::expected<std::optional<MacAddress>, std::error_code> {
      if (c.scan_fails) return tl::unexpected(std::make_error_code(std::errc::permission_denied));
      return c.interface;
    };
    const HostFacts facts = gather_host_facts(sources);
    EXPECT_EQ(facts.id, c.id_field) << c.name;
    EXPECT_EQ(facts.addr, c.addr_field) << c.name;
  }

  // With no processors and an unknown physical count, cores is "0" while physical_cores falls back
  // to "1". The sources not set here give an id of 16 spaces and an addr of 16 zeros.
  HostFactSources bare;
  bare.processors = [] { return std::vector<Processor>(); };
  bare.physical_cpu = [] { return std::nullopt; };
  HostFacts facts = gather_host_facts(bare);
  EXPECT_EQ(facts.brand, "");
  EXPECT_EQ(facts.speed_max, "");
  EXPECT_EQ(facts.cores, "0");
  EXPECT_EQ(facts.physical_cores, "1");
  EXPECT_EQ(facts.mem_total, "0");
  EXPECT_EQ(facts.id, std::string(16, ' '));
  EXPECT_EQ(facts.addr, std::string(16, '0'));

  // Brand and speed come from the first processor, cores counts all three, and the physical count
  // is taken as reported even though 4 exceeds 3.
  bare.processors = [] { return std::vector<Processor>{{"Apple M2", 3504}, {"other", 1}, {"", 0}}; };
  bare.physical_cpu = [] { return 4; };
  facts = gather_host_facts(bare);
  EXPECT_EQ(facts.brand, "Apple M2");
  EXPECT_EQ(facts.speed_max, "3504");
  EXPECT_EQ(facts.cores, "3");
  EXPECT_EQ(facts.physical_cores, "4");
  EXPECT_EQ(facts.eol + facts.endianness + facts.platform + facts.arch, "\nLEmacosaarch64");
}

// The facts are a snapshot: gathered by one caller while the others wait, and
// never again, so every fingerprint of the process agrees.
TEST(HostFingerprint, FactsAreGatheredOnceForEveryCaller) {
  std::atomic<int> gathered{0};
  std::atomic<int> next_id{1};
  HostFactSources sources;
  // A second gathering would both raise the counter and change the id, so it would also show as a
  // fingerprint that differs.
  sources.device_id = [&] {
    ++gathered;
    return std::to_string(next_id++);
  };
  HostFingerprint fingerprint(sources);
  // Sized before the threads start: each one writes to its own element, and the references stay
  // valid because the vector does not grow.
  std::vector<Bytes> seen(8);
  std::vector<std::thread> threads;
  for (auto& out : seen) threads.emplace_back([&] { out = fingerprint.cached(kUpdaterFacts); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gathered.load(), 1);
  for (const auto& bytes : seen) EXPECT_EQ(bytes, seen.front());
  // compute gives the same bytes, so it uses the snapshot too; a fresh gathering would have
  // brought id 2.
  EXPECT_EQ(fingerprint.cached(kUpdaterFacts), fingerprint.compute(kUpdaterFacts));
  EXPECT_EQ(fingerprint.facts().id, "1               ");
}

TEST(HostFingerprint, CpuInfoGivesProcessorsAndPhysicalCores) {
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Example CPU @ 2.40GHz\ncpu MHz\t\t: "
      "2400.118\n"
      "physical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: Example CPU @ 2.40GHz\ncpu MHz\t\t: 1800.000\nphysical id\t: 0\ncore "
      "id\t\t: 0\n\n"
      "processor\t: 2\nmodel name\t: Example CPU @ 2.40GHz\ncpu MHz\t\t: 1800.000\nphysical id\t: 0\ncore "
      "id\t\t: 1\n\n";
  const auto processors = processors_from_cpuinfo(cpuinfo);
  ASSERT_EQ(processors.size(), 3u);
  EXPECT_EQ(processors[0].brand, "Example CPU @ 2.40GHz");
  EXPECT_EQ(processors[0].frequency_mhz, 2400u);
  // Counts distinct pairs of physical id and core id: (0,0), (0,0) and (0,1) give 2 for three
  // processors.
  EXPECT_EQ(physical_cores_from_cpuinfo(cpuinfo), 2);
  // Arm systems list processors without a model name or core ids.
  const std::string arm =
      "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\nHardware\t: x\n";
  EXPECT_EQ(processors_from_cpuinfo(arm).size(), 2u);
  EXPECT_EQ(processors_from_cpuinfo(arm)[0].brand, "");
  EXPECT_EQ(physical_cores_from_cpuinfo(arm), std::nullopt);
}

// The real tools' stand-ins, run as child processes against the network
// state of a temporary root.
class HostFingerprintTools : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ::setenv("GLIM_TEST_ROOT", home().c_str(), 1);
    sources_.run = system_command_runner();
    sources_.route_tool = std::string(GLIM_FAKE_TOOLS_DIR) + "/route";
    sources_.networksetup_tool = std::string(GLIM_FAKE_TOOLS_DIR) + "/networksetup";
    // An address that none of the device files below contains, so seeing it means the scan was
    // used.
    sources_.interfaces = []() -> tl::expected<std::optional<MacAddress>, std::error_code> {
      return MacAddress{0x02, 0, 0, 0, 0, 0x01};
    };
  }
  void TearDown() override {
    ::unsetenv("GLIM_TEST_ROOT");
    TempHome::TearDown();
  }
  // Rows are tab-separated lines in the layout of Linux's /proc/net/route; a destination and mask
  // of 00000000 make a default route.
  void route_table(std::string_view rows) {
    testing::write_file(
        home() / "proc/net/route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" +
            std::string(rows));
  }
  void device_address(const std::string& device, std::string_view address) {
    testing::write_file(home() / "sys/class/net" / device / "address", address);
  }
  HostFactSources sources_;
};

TEST_F(HostFingerprintTools, TheDefaultRoutesDeviceGivesTheAddress) {
  // The first row is for a single network, so lo9 must be passed over although it comes first and
  // has a well-formed address of its own.
  route_table(
      "lo9\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "eth7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  device_address("eth7", "0a:1b:2c:3d:4e:5f\n");
  device_address("lo9", "ff:ff:ff:ff:ff:ff\n");
  auto found = default_route_mac(sources_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->interface, "eth7");
  ASSERT_TRUE(found->mac) << found->mac.error();
  EXPECT_EQ(*found->mac, "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(gather_host_facts(sources_).addr, "0a1b2c3d4e5f0000");
}

TEST_F(HostFingerprintTools, AnUnusableRouteOrAddressFallsBackToTheInterfaceScan) {
  const struct {
    const char* name;
    std::string table;
    std::string address;
  } cases[] = {
      {"no default route", "eth7\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n",
       "0a:1b:2c:3d:4e:5f\n"},
      {"device without address", "eth7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"malformed address", "eth7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "0a-1b-2c-3d-4e-5f\n"},
      {"address not UTF-8", "eth7\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "\xff\xfe 0a:1b:2c:3d:4e:5f\n"},
      {"device name not UTF-8", "eth\xff\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "0a:1b:2c:3d:4e:5f\n"},
  };
  for (const auto& c : cases) {
    route_table(c.table);
    // Clears the address left by the row before; without this, "device without address" would
    // still find one.
    std::filesystem::remove_all(home() / "sys");
    if (!c.address.empty()) device_address("eth7", c.address);
    // 02:00:00:00:00:01 without its colons, plus "0000" to reach 16 characters.
    EXPECT_EQ(gather_host_facts(sources_).addr,
              "020000000001"
              "0000")
        << c.name;
  }
}

}  // namespace
}  // namespace vumo_common
