#include <libvelmoran/common/utilities.h>

#include <unistd.h>

#include <array>

#include <text_util/hex.h>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <vumo_common/config/service_settings.h>

namespace libvelmoran::common {

namespace {

namespace config = vumo_common::config;
namespace d = ipc::data;

constexpr uint64_t kOptionsTimeoutMs = 1000;

// Where the servers are and how the connection reaches them; never a setting
// that weakens a check (such as "allow-insecure-tls-fallback") or one that
// the user side has no business changing for the whole machine.
constexpr std::array<std::string_view, 8> kUserSideOptions = {
    "custom-rendezvous-server", "relay-server", "api-server",       "key",
    "allow-websocket",          "disable-udp",  "enable-udp-punch", "enable-ipv6-punch"};

}  // namespace

std::string format_fingerprint(std::span<const uint8_t> bytes) {
  const std::string digits = text_util::to_hex(bytes);
  std::string text;
  text.reserve(digits.size() + digits.size() / 4);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += ' ';
    text += digits[i];
  }
  return text;
}

bool user_side_option_allowed(std::string_view key) {
  for (auto allowed : kUserSideOptions)
    if (key == allowed) return true;
  return false;
}

boost::asio::awaitable<std::map<std::string, std::string>> ipc_options_round_trip() {
  std::optional<std::map<std::string, std::string>> received;
  {
    auto connection = co_await ipc::fs::connect_user_server(::geteuid(), kOptionsTimeoutMs);
    if (connection) {
      ipc::Data question = d::Options{};
      if (co_await ipc::ipc_send(*connection, std::move(question))) {
        auto answer = co_await ipc::ipc_next_timeout(*connection, kOptionsTimeoutMs);
        if (answer && *answer)
          if (auto* options = std::get_if<d::Options>(&**answer); options && options->c)
            received = std::move(options->c);
      }
    }
  }  // the connection is closed before anything is stored
  if (received) {
    // The allowed keys as the user side has them (an absent one is removed);
    // every other stored option stays.
    auto stored = config::config_get_service().options;
    std::erase_if(stored, [](const auto& entry) { return user_side_option_allowed(entry.first); });
    for (auto& [key, value] : *received)
      if (user_side_option_allowed(key)) stored.insert_or_assign(key, std::move(value));
    config::config_set_options(std::move(stored));
  }
  co_return config::config_get_options();
}

}  // namespace libvelmoran::common
