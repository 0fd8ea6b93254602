// The three configuration records of the service and the pieces they carry, as
// plain data. Members keep the file's key names and order; the files themselves
// are read and written by config/files.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vumo_common::config {

using Bytes = std::vector<uint8_t>;
// Ed25519 secret key (64 bytes: seed then public key), then the public key (32 bytes).
using KeyPair = std::pair<Bytes, Bytes>;

// The identity record, kept in <app>.toml.
struct Config {
  std::string id;        // plain in memory; never written, only read from older files
  std::string enc_id;    // the id in the "00" form: the file's only copy of it
  std::string password;  // permanent password storage; a "00" form is held decrypted
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  bool operator==(const Config&) const = default;
};

// A proxy setting: the address in any form the proxy parser reads, and credentials.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;  // plain in memory, "00" form in the file

  bool operator==(const Socks5Server&) const = default;
};

// The service settings record, kept in <app>2.toml.
struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;       // plain in memory, "00" form in the file
  std::string trusted_devices;  // stored text form (the "00" form of a JSON list)
  std::optional<Socks5Server> socks;
  std::map<std::string, std::string> options;

  bool operator==(const Config2&) const = default;
};

// Per-account settings, kept in <app>_local.toml; never synchronised.
struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<int32_t, 4> size{};
  std::vector<std::string> fav;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> ui_options;

  bool operator==(const LocalConfig&) const = default;
};

// One device trusted after two-factor verification.
struct TrustedDevice {
  Bytes hwid;
  int64_t time = 0;  // milliseconds since the Unix epoch
  std::string id;
  std::string name;
  std::string platform;

  bool operator==(const TrustedDevice&) const = default;
};

// Debug forms for log lines: secrets (passwords, salt, secret keys, PIN) are masked.
std::string debug_string(const Config& config);
std::string debug_string(const Config2& config);
std::string debug_string(const Socks5Server& socks);
std::string debug_string(const LocalConfig& config);

}  // namespace vumo_common::config
