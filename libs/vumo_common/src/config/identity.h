// The identity record: this computer's device id, permanent password storage
// and salt, and its Ed25519 key pair, kept in <app>.toml. Loaded once per
// store on first use; the file holds the id only in its sealed form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include <vumo_common/config/password_security.h>
#include <vumo_common/config/records.h>

namespace vumo_common::config {

// The record as first read: the file, the password's "00" form opened, and the
// id taken from enc_id, or made anew (and stored) when it cannot be.
Config load_identity_config();
// Writes the record's file: id only as enc_id, secrets sealed, unchanged
// ciphertexts kept. The record itself is not changed.
void store_identity_config(const Config& config);

// The device id; made and stored first when there is none (empty when none can be made).
std::string config_get_id();
// Stores only on a change. An id too long to be sealed is refused and the old one kept.
tl::expected<void, SecretError> config_set_id(std::string id);

// A new device id from the store's device facts: the host name when the built-in
// "allow-hostname-as-id" is "Y", else the number from the link-level address.
std::optional<std::string> generate_device_id();
std::optional<std::string> device_id_from_mac();
// The last four address bytes as a big-endian number with its top three bits cleared.
std::string device_id_from_mac_bytes(const std::array<uint8_t, 6>& mac);

// The identity key pair; made on the first call when the file has none, then
// kept (saved by a thread of its own, since a store may be what asked for it).
KeyPair config_get_key_pair();

bool config_get_key_confirmed();
// On a change: sets it, empties keys_confirmed when false, stores.
void config_set_key_confirmed(bool confirmed);

// A copy of the whole record (plain id, opened password).
Config config_get_identity();
// Replaces the whole record from a synchronised copy: false when equal (nothing
// stored). A record whose secrets are too long to be sealed is refused whole.
// `keep`, when given, first fills in from the stored record, under the same
// lock, what the copy cannot replace.
using KeepIdentity = std::function<void(const Config& stored, Config& copy)>;
tl::expected<bool, SecretError> config_set_identity(Config config, const KeepIdentity& keep = {});

// For the password operations: runs change on the record under its write lock
// and stores the record when change returns true.
void modify_identity(const std::function<bool(Config&)>& change);

namespace detail {
// The key pair in the cache, else read from the file into the cache; none when
// the file has none. Never makes one.
std::optional<KeyPair> key_pair_from_cache_or_file();
// Returns once every thread saving a new key pair has ended.
void wait_for_key_pair_saves();
}  // namespace detail

}  // namespace vumo_common::config
