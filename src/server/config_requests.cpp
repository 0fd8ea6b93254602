// The configuration requests: whole-record synchronisation (the only request
// the protected "_service" channel lets through) and the single-value reads and
// writes that the other channels serve.
#include <sodium.h>

#include <algorithm>
#include <variant>

#include <libvelmoran/privacy_mode/privacy_mode.h>
#include <libvelmoran/server/handler.h>
#include <libvelmoran/server/ipc_server.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/temporary_password.h>
#include <vumo_common/log.h>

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

}  // namespace

std::optional<std::string> pushed_identity_refusal(const config::Config& identity) {
  if (identity.id.empty()) return std::string("its id is empty");
  const auto& [secret, public_key] = identity.key_pair;
  if (secret.size() != crypto_sign_ed25519_SECRETKEYBYTES ||
      public_key.size() != crypto_sign_ed25519_PUBLICKEYBYTES)
    return fmt::format("its key pair is not a whole Ed25519 pair ({} + {} bytes)", secret.size(),
                       public_key.size());
  // The secret key carries its public key in its second half.
  if (!std::equal(public_key.begin(), public_key.end(), secret.begin() + crypto_sign_ed25519_SEEDBYTES))
    return std::string("its public key is not the one of its secret key");
  return std::nullopt;
}

std::optional<std::optional<Data>> answer_config_request(Data& message) {
  if (auto* sync = std::get_if<d::SyncConfig>(&message)) {
    if (!sync->c) {
      return Data(
          d::SyncConfig{ipc::ConfigPair(config::config_get_identity(), config::config_get_service())});
    }
    // Storing an identity without id or key pair would make a new device of this
    // one and drop its password: such a push is refused whole, settings too.
    if (auto refusal = pushed_identity_refusal(sync->c->first)) {
      VLOG_WARN(kIpcLogTarget, "Refusing synchronised configuration: the identity record is unusable: {}",
                *refusal);
      return std::optional<Data>();
    }
    // Whole records otherwise; each is stored only when it differs.
    if (auto stored = config::config_set_identity(std::move(sync->c->first)); !stored)
      VLOG_WARN(kIpcLogTarget, "Synchronised identity record refused: {}", stored.error().message());
    if (auto stored = config::config_set_service(std::move(sync->c->second)); !stored)
      VLOG_WARN(kIpcLogTarget, "Synchronised service settings refused: {}", stored.error().message());
    return Data(d::SyncConfig{});
  }
  if (auto* item = std::get_if<d::Config>(&message)) {
    auto& [name, value] = item->c;
    if (!value) return Data(d::Config{{name, read_config_value(name)}});
    return write_config_value(name, *value);
  }
  if (auto* options = std::get_if<d::Options>(&message)) {
    if (!options->c) return Data(d::Options{config::config_get_options()});
    if (auto key = options->c->find(privacy_mode::kImplKeyOption); key != options->c->end())
      privacy_mode::switch_privacy_mode_impl(key->second);
    config::config_set_options(std::move(*options->c));
    return Data(d::Options{});
  }
  if (std::holds_alternative<d::ClearTrustedDevices>(message)) {
    config::config_clear_trusted_devices();
    return std::optional<Data>();
  }
  return std::nullopt;
}

}  // namespace libvelmoran::server
