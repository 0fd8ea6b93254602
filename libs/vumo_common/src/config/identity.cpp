/*
 * Keeps the device's identity, meaning its id, permanent password and signing key pair, in memory
 * and in the main configuration file. Changes run inside identity().write and call
 * store_identity_config there, which seals the secrets in a copy before it reaches the file. The
 * key pair has its own cache and mutex, because sealing may ask for the pair while the record is
 * locked. A new pair is therefore saved from a separate thread, and process exit waits for that
 * thread.
 */
#include <vumo_common/config/identity.h>

#include <sodium.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/store_parts.h>
#include <vumo_common/log.h>

namespace vumo_common::config {
namespace {

// The record and the key pair cache both live in detail::parts(), as do the device facts, so they
// share one store.
LoadedRecord<Config>& identity() {
  return detail::parts().identity;
}

// Save threads still running, so tests can wait for them before cleaning up.
struct SaveThreads {
  std::mutex mutex;
  std::condition_variable done;
  // Guarded by mutex. It is raised before the thread starts, so a waiter cannot see zero while a
  // save is about to begin.
  int running = 0;
};

SaveThreads& save_threads() {
  static SaveThreads t;
  return t;
}

const DeviceFacts& facts() {
  return detail::parts().device_facts;
}

// Every secret of the record that would be sealed must fit the limit; only
// values that change are judged, so a record read from disk stays acceptable.
tl::expected<void, SecretError> check_secret_lengths(const Config& next, const Config& current) {
  if (next.id != current.id && text_length(next.id) > kSecretTextLimit) {
    return tl::unexpected(SecretError{SecretError::Kind::TooLong, kSecretTextLimit, "id"});
  }
  // An over-long password is judged again by the text that decrypt_text_v00 returns, so a sealed
  // one is not refused for the length that sealing added.
  if (next.password != current.password && text_length(next.password) > kSecretTextLimit &&
      text_length(decrypt_text_v00(next.password).text) > kSecretTextLimit) {
    return tl::unexpected(SecretError{SecretError::Kind::TooLong, kSecretTextLimit, "password"});
  }
  return {};
}

void save_key_pair(const KeyPair& pair) {
  modify_identity([&pair](Config& record) {
    // A pair synchronised in meanwhile wins over the one made here.
    if (!record.key_pair.first.empty()) return false;
    record.key_pair = pair;
    return true;
  });
}

void start_saving(KeyPair pair) {
  // Creating this object before registering the exit handler matters: handlers and static
  // destructors run in reverse order, so the wait ends before the mutex and condition variable are
  // destroyed.
  SaveThreads& threads = save_threads();
  // A process that ends right after making its pair would otherwise lose it,
  // and the next start would give the device another key.
  static const bool waits_at_exit = std::atexit(detail::wait_for_key_pair_saves) == 0;
  (void)waits_at_exit;
  {
    std::lock_guard lock(threads.mutex);
    ++threads.running;
  }
  try {
    // The thread owns its copy of the pair and wipes the secret half once it is saved; the lambda
    // is mutable for that wipe.
    std::thread([pair = std::move(pair)]() mutable {
      save_key_pair(pair);
      sodium_memzero(pair.first.data(), pair.first.size());
      std::lock_guard lock(save_threads().mutex);
      --save_threads().running;
      // Notifying under the mutex keeps a waiter from returning, and the process from tearing down
      // the condition variable, before this call is over.
      save_threads().done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // The pair stays in the cache for this process; the next start makes another.
    VLOG_ERROR(kLogTarget, "Failed to start saving the new key pair: {}", e.what());
    std::lock_guard lock(threads.mutex);
    --threads.running;
  }
}

}  // namespace

// Settles the id in three steps: the sealed id if it opens, else a clear id from an older file,
// else a new one. A first start has neither and takes the last path. If all three attempts fail,
// the record is returned with the id it had.
Config load_identity_config() {
  Config config = load_config_file<Config>("");
  // A password that fails validation is only logged here; the load goes on, since the id does not
  // depend on it.
  if (auto valid = validate_permanent_password_storage(config); !valid) {
    VLOG_ERROR(kLogTarget, "Failed to validate or decrypt permanent password storage: {}", valid.error());
  }
  if (OpenedV00 id = decrypt_text_v00(config.enc_id); id.decrypted) {
    config.id = std::move(id.text);
    return config;
  }
  // An id only in the clear comes from an older file: keep it, the store seals it.
  if (!config.id.empty() && config.enc_id.empty() && !decrypt_text_v00(config.id).decrypted) {
    store_identity_config(config);
    return config;
  }
  VLOG_WARN(kLogTarget, "ID is invalid, generating new one");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto id = generate_device_id()) {
      config.id = std::move(*id);
      store_identity_config(config);
      return config;
    }
    VLOG_ERROR(kLogTarget, "Failed to generate new id");
  }
  return config;
}

// Works on the given record and the file, never on identity(), so it can be called while that
// record is being loaded or changed. The caller's record keeps its clear id; only the copy is
// altered.
void store_identity_config(const Config& config) {
  Config copy = config;
  std::optional<Config> on_disk;
  // Reads the file at most once, and only when a password has to be sealed or kept.
  const auto file = [&]() -> const Config& {
    if (!on_disk) on_disk = load_config_file<Config>("");
    return *on_disk;
  };
  if (auto valid = validate_permanent_password_storage(copy); !valid) {
    // A text of the sealed shape that does not open is either a clear-text
    // password that merely looks sealed or a storage from another computer:
    // either way it is sealed below, not wiped.
    if (copy.password.substr(0, 2) != "00") {
      VLOG_ERROR(kLogTarget, "Clearing invalid permanent password storage before storing config: {}",
                 valid.error());
      copy.password.clear();
      copy.salt.clear();
    }
  }
  // A password already in hash storage form goes to the file as it is; other non-empty text is
  // sealed, with the stored text handed over for comparison.
  if (!copy.password.empty() && !decode_hash_storage(copy.password)) {
    if (auto sealed = encrypt_text_unless_unchanged(copy.password, file().password)) {
      copy.password = std::move(*sealed);
    } else {
      VLOG_ERROR(kLogTarget, "Keeping the stored password: the new {}",
                 SecretError{sealed.error().kind, sealed.error().limit, "password"}.message());
      copy.password = file().password;
    }
  }
  if (auto sealed = encrypt_text_unless_unchanged(copy.id, copy.enc_id)) {
    copy.enc_id = std::move(*sealed);
  } else {
    VLOG_ERROR(kLogTarget, "Keeping the stored id: the new {}",
               SecretError{sealed.error().kind, sealed.error().limit, "id"}.message());
  }
  // The clear id never reaches the file, even when sealing failed and the earlier enc_id stays.
  copy.id.clear();
  store_config_file(copy, "");
  sodium_memzero(copy.password.data(), copy.password.size());
}

// Generates an id on demand when the record has none. The new id is returned whether or not
// config_set_id accepted it; an empty string means that none could be made.
std::string config_get_id() {
  if (std::string id = identity().read([](const Config& record) { return record.id; }); !id.empty())
    return id;
  std::optional<std::string> id = generate_device_id();
  if (!id) return {};
  (void)config_set_id(*id);
  return *id;
}

tl::expected<void, SecretError> config_set_id(std::string id) {
  if (text_length(id) > kSecretTextLimit) {
    return tl::unexpected(SecretError{SecretError::Kind::TooLong, kSecretTextLimit, "id"});
  }
  modify_identity([&id](Config& record) {
    // An equal id reports no change, which spares a file write.
    if (record.id == id) return false;
    record.id = std::move(id);
    return true;
  });
  return {};
}

// Takes the low 29 bits of the last four bytes, so the id is at most 536870911. Bytes E1 02 03 04
// become 01 02 03 04 after the mask, which gives "16909060". The first two bytes play no part.
std::string device_id_from_mac_bytes(const std::array<uint8_t, 6>& mac) {
  const uint32_t number = (uint32_t{mac[2] & 0x1Fu} << 24) | (uint32_t{mac[3]} << 16) |
                          (uint32_t{mac[4]} << 8) | uint32_t{mac[5]};
  return std::to_string(number);
}

std::optional<std::string> device_id_from_mac() {
  const std::optional<std::array<uint8_t, 6>> mac = facts().mac();
  if (!mac) return std::nullopt;
  std::string id = device_id_from_mac_bytes(*mac);
  VLOG_INFO(kLogTarget, "Generated id {}", id);
  return id;
}

// The host name is used only when the built-in setting allows it, with spaces turned into hyphens;
// if it cannot be read, the hardware address decides. nullopt means that no address was available
// either.
std::optional<std::string> generate_device_id() {
  if (builtin_settings().holds("allow-hostname-as-id", "Y")) {
    auto host = facts().host_name();
    if (host) {
      std::replace(host->begin(), host->end(), ' ', '-');
      return std::move(*host);
    }
    VLOG_WARN(kLogTarget, "Failed to get hostname, \"{}\", fallback to auto id", host.error());
  }
  return device_id_from_mac();
}

KeyPair config_get_key_pair() {
  detail::StoreParts& p = detail::parts();
  // The record's lock is never taken here: a store holding it may be what asked.
  std::lock_guard lock(p.key_pair_mutex);
  if (p.key_pair) return *p.key_pair;
  Config file = load_config_file<Config>("");
  if (file.key_pair.first.empty()) {
    VLOG_INFO(kLogTarget, "Generated new keypair for id: {}", file.id);
    if (sodium_init() < 0) std::abort();
    Bytes secret(crypto_sign_ed25519_SECRETKEYBYTES);
    Bytes public_key(crypto_sign_ed25519_PUBLICKEYBYTES);
    crypto_sign_ed25519_keypair(public_key.data(), secret.data());
    file.key_pair = {secret, public_key};
    // Saving needs the record's lock, which the caller may hold, so it cannot be done on this
    // thread without risking a deadlock.
    start_saving(file.key_pair);
    sodium_memzero(secret.data(), secret.size());
  }
  p.key_pair = file.key_pair;
  return file.key_pair;
}

bool config_get_key_confirmed() {
  return identity().read([](const Config& record) { return record.key_confirmed; });
}

void config_set_key_confirmed(bool confirmed) {
  modify_identity([confirmed](Config& record) {
    if (record.key_confirmed == confirmed) return false;
    record.key_confirmed = confirmed;
    // Withdrawing the confirmation also forgets the keys_confirmed entries; giving it leaves them
    // alone.
    if (!confirmed) record.keys_confirmed.clear();
    return true;
  });
}

Config config_get_identity() {
  return identity().copy();
}

// Returns false when nothing changed and an error when a changed secret is too long; in both cases
// neither record nor file is touched.
tl::expected<bool, SecretError> config_set_identity(Config config, const KeepIdentity& keep) {
  const auto replaced = identity().write([&config, &keep](Config& record) -> tl::expected<bool, SecretError> {
    // Runs before the comparison and the length check, so both judge the record with the kept
    // values in it.
    if (keep) keep(record, config);
    if (config == record) return false;
    if (auto fits = check_secret_lengths(config, record); !fits) return tl::unexpected(fits.error());
    record = std::move(config);
    store_identity_config(record);
    config = record;  // the key pair to compare below, read under the lock
    return true;
  });
  if (!replaced || !*replaced) return replaced;
  detail::StoreParts& p = detail::parts();
  // Taken only after the record's write has ended, so this function never holds both locks.
  // Dropping a differing pair makes the next config_get_key_pair read the file just stored.
  std::lock_guard lock(p.key_pair_mutex);
  if (p.key_pair && *p.key_pair != config.key_pair) {
    p.key_pair.reset();
    VLOG_INFO(kLogTarget, "key pair cache invalidated");
  }
  sodium_memzero(config.password.data(), config.password.size());
  return true;
}

// The change function returns true only if it altered the record. The store happens within the
// same write, so the file follows the order of the changes in memory.
void modify_identity(const std::function<bool(Config&)>& change) {
  identity().write([&change](Config& record) {
    if (change(record)) store_identity_config(record);
  });
}

namespace detail {

// Unlike config_get_key_pair it never makes a pair. An absent one is not cached, so a later call
// looks in the file again.
std::optional<KeyPair> key_pair_from_cache_or_file() {
  StoreParts& p = parts();
  std::lock_guard lock(p.key_pair_mutex);
  if (p.key_pair) return p.key_pair;
  Config file = load_config_file<Config>("");
  if (file.key_pair.first.empty()) return std::nullopt;
  p.key_pair = file.key_pair;
  return p.key_pair;
}

void wait_for_key_pair_saves() {
  SaveThreads& threads = save_threads();
  std::unique_lock lock(threads.mutex);
  // The condition is tested before sleeping and after each wake-up, so it returns at once when no
  // save is running.
  threads.done.wait(lock, [&] { return threads.running == 0; });
}

}  // namespace detail
}  // namespace vumo_common::config
