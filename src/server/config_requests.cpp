// The configuration requests: whole-record synchronisation (the only request
// the protected "_service" channel lets through) and the single-value reads and
// writes that the other channels serve, with the network follow-ups of a
// change.
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <variant>

#include <fmt/ranges.h>

#include <libvelmoran/common/nat_test.h>
#include <libvelmoran/common/utilities.h>
#include <libvelmoran/ipc/message.h>
#include <libvelmoran/privacy_mode/privacy_mode.h>
#include <libvelmoran/server/audio_service.h>
#include <libvelmoran/server/connection.h>
#include <libvelmoran/server/handler.h>
#include <libvelmoran/server/ipc_server.h>
#include <libvelmoran/server/network_settings.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/config/temporary_password.h>
#include <vumo_common/config/trusted_devices.h>
#include <vumo_common/config/unlock_pin.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>

namespace libvelmoran::server {

namespace {

namespace config = vumo_common::config;
namespace d = ipc::data;
using ipc::Data;

bool app_name_is_custom() {
  return config::config_app_name() != "Velmoran";
}

const char* yes_no(bool value) {
  return value ? "Y" : "N";
}

std::optional<std::string> read_config_value(const std::string& name) {
  if (name == "id") return config::config_get_id();
  if (name == "salt") return config::config_get_salt();
  if (name == "hide_cm") {
    if (!app_name_is_custom()) return std::nullopt;
    return config::can_hide_cm() ? "true" : "false";
  }
  if (name == "unlock-pin") return config::config_get_unlock_pin();
  if (name == "fingerprint") {
    if (!config::config_get_key_confirmed()) return std::nullopt;
    return common::format_fingerprint(config::config_get_key_pair().second);
  }
  if (name == "trusted-devices") return config::config_get_trusted_devices();
  if (name == "voice-call-input") return audio_service::get_voice_call_input();
  if (name == "rendezvous_server")
    return fmt::format("{},{}", vumo_common::get_rendezvous_server(),
                       fmt::join(vumo_common::get_rendezvous_servers(), ","));
  if (name == "rendezvous_servers")
    return fmt::format("{}", fmt::join(vumo_common::get_rendezvous_servers(), ","));
  if (name == "temporary-password") return config::get_temporary_password();
  if (name == "permanent-password-set") return yes_no(config::has_permanent_password());
  if (name == "permanent-password-is-preset") return yes_no(config::is_permanent_password_preset());
  if (name == "permanent-password-storage-and-salt") {
    auto [storage, salt] = config::config_get_permanent_password_storage_and_salt();
    return storage + "\n" + salt;
  }
  return std::nullopt;
}

// A write; the answer to send, if any.
std::optional<Data> write_config_value(const std::string& name, const std::string& value) {
  if (name == "id") {
    if (value.empty()) {
      VLOG_WARN(kIpcLogTarget, "Ignoring empty id write over IPC");
      return std::nullopt;
    }
    config::config_set_key_confirmed(false);
    (void)config::config_set_id(value);
  } else if (name == "salt") {
    config::config_set_salt(value);
  } else if (name == "unlock-pin") {
    config::config_set_unlock_pin(value);
  } else if (name == "voice-call-input") {
    audio_service::set_voice_call_input(value, true);
  } else if (name == "temporary-password") {
    config::update_temporary_password();
  } else if (name == "permanent-password") {
    if (config::is_permanent_password_change_disabled()) {
      VLOG_WARN(kIpcLogTarget, "Changing permanent password is disabled");
      return Data(d::Config{{name, std::string("N")}});
    }
    const bool stored = config::config_set_permanent_password(value);
    if (stored) VLOG_INFO(kIpcLogTarget, "{} updated", name);
    return Data(d::Config{{name, std::string(yes_no(stored))}});
  } else {
    return std::nullopt;
  }
  VLOG_INFO(kIpcLogTarget, "{} updated", name);
  return std::nullopt;
}

// A key pair that can stand for the device: a whole Ed25519 secret key, which
// carries its public key in its second half, and that public key.
bool whole_key_pair(const config::KeyPair& pair) {
  const auto& [secret, public_key] = pair;
  return secret.size() == crypto_sign_ed25519_SECRETKEYBYTES &&
         public_key.size() == crypto_sign_ed25519_PUBLICKEYBYTES &&
         std::equal(public_key.begin(), public_key.end(), secret.begin() + crypto_sign_ed25519_SEEDBYTES);
}

// A pushed identity takes the stored values for what it cannot replace: the
// members it left out or sent in a wrong form, an empty id (a new one would be
// made, and a new device with it) and a key pair that is not whole.
void keep_identity(const config::Config& stored, config::Config& pushed, ipc::MemberSet given) {
  ipc::keep_members_not_given(stored, pushed, given);
  if (pushed.id.empty()) pushed.id = stored.id;
  if (!whole_key_pair(pushed.key_pair)) pushed.key_pair = stored.key_pair;
}

// Runs a request's follow-up once its answer is sent, or when the request is
// dropped before that (its connection torn down mid-answer): what was stored
// is followed up either way.
class FollowUp {
 public:
  explicit FollowUp(std::function<void()> step) : step_(std::move(step)) {}
  FollowUp(const FollowUp&) = delete;
  FollowUp& operator=(const FollowUp&) = delete;
  ~FollowUp() {
    try {
      step_();
    } catch (const std::exception& e) {
      VLOG_ERROR(kIpcLogTarget, "Settings follow-up failed: {}", e.what());
    }
  }

 private:
  std::function<void()> step_;
};

boost::asio::awaitable<void> answer(ipc::IpcConnection& connection, Data message) {
  co_await send_answer(connection, std::move(message));
}

boost::asio::awaitable<void> sync_config(ipc::IpcConnection& connection,
                                         std::optional<ipc::ConfigPair> pair) {
  if (!pair) {
    Data records =
        d::SyncConfig{ipc::ConfigPair(config::config_get_identity(), config::config_get_service())};
    co_await answer(connection, std::move(records));
    co_return;
  }
  FollowUp follow_up([before = network_settings_snapshot()]() mutable {
    handle_network_settings_change(std::move(before));
  });
  // Whole records, but what a record cannot replace keeps its stored value
  // rather than a default; each is stored only when it then differs.
  const ipc::MemberSet identity_given = pair->identity_given;
  const ipc::MemberSet settings_given = pair->settings_given;
  if (auto stored =
          config::config_set_identity(std::move(pair->first),
                                      [identity_given](const config::Config& record, config::Config& pushed) {
                                        keep_identity(record, pushed, identity_given);
                                      });
      !stored)
    VLOG_WARN(kIpcLogTarget, "Synchronised identity record refused: {}", stored.error().message());
  if (auto stored = config::config_set_service(
          std::move(pair->second),
          [settings_given](const config::Config2& record, config::Config2& pushed) {
            ipc::keep_members_not_given(record, pushed, settings_given);
          });
      !stored)
    VLOG_WARN(kIpcLogTarget, "Synchronised service settings refused: {}", stored.error().message());
  Data ack = d::SyncConfig{};
  co_await answer(connection, std::move(ack));
}

boost::asio::awaitable<void> options(ipc::IpcConnection& connection, std::optional<config::OptionMap> map) {
  if (!map) {
    Data effective = d::Options{config::config_get_options()};
    co_await answer(connection, std::move(effective));
    co_return;
  }
  FollowUp follow_up(
      [before = network_settings_snapshot(), was_direct = common::direct_network_in_use()]() mutable {
        check_direct_network_change(was_direct);
        handle_network_settings_change(std::move(before));
      });
  if (auto key = map->find(privacy_mode::kImplKeyOption); key != map->end())
    privacy_mode::switch_privacy_mode_impl(key->second);
  config::config_set_options(std::move(*map));
  Data ack = d::Options{};
  co_await answer(connection, std::move(ack));
}

void socks(const config::Socks5Server& proxy) {
  const bool was_direct = common::direct_network_in_use();
  if (proxy.proxy.empty()) {
    config::config_set_socks(std::nullopt);
  } else {
    config::config_set_socks(proxy);
  }
  connection::request_mediator_restart();
  VLOG_INFO(kIpcLogTarget, "socks updated");
  check_direct_network_change(was_direct);
}

}  // namespace

boost::asio::awaitable<bool> handle_config_request(ipc::IpcConnection& connection, Data& message) {
  if (auto* sync = std::get_if<d::SyncConfig>(&message)) {
    co_await sync_config(connection, std::move(sync->c));
  } else if (auto* item = std::get_if<d::Config>(&message)) {
    auto& [name, value] = item->c;
    std::optional<Data> reply =
        value ? write_config_value(name, *value) : Data(d::Config{{name, read_config_value(name)}});
    if (reply) co_await answer(connection, std::move(*reply));
  } else if (auto* map = std::get_if<d::Options>(&message)) {
    co_await options(connection, std::move(map->c));
  } else if (auto* proxy = std::get_if<d::Socks>(&message)) {
    if (!proxy->c) {
      Data effective = d::Socks{config::config_get_socks()};
      co_await answer(connection, std::move(effective));
    } else {
      socks(*proxy->c);
    }
  } else if (auto* pair = std::get_if<d::SocksWs>(&message)) {
    // A pair sent to us is not taken: only the service asks this question.
    if (!pair->c) {
      Data effective = d::SocksWs{
          std::make_pair(config::config_get_socks(), config::config_get_option("allow-websocket"))};
      co_await answer(connection, std::move(effective));
    }
  } else if (auto* removed = std::get_if<d::RemoveTrustedDevices>(&message)) {
    std::vector<config::Bytes> hwids;
    for (auto& hwid : removed->c) hwids.push_back(std::move(hwid.bytes));
    config::config_remove_trusted_devices(hwids);
  } else if (std::holds_alternative<d::ClearTrustedDevices>(message)) {
    config::config_clear_trusted_devices();
  } else {
    co_return false;
  }
  co_return true;
}

}  // namespace libvelmoran::server
