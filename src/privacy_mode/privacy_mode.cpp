/*
 * Keeps one active privacy mode backend for the process and ties its use to the connection that
 * owns it. The free functions lock the holder and work on its backend; MacPrivacyMode compares the
 * connection with owner_ and passes the switch on to set_mode_. It has no lock of its own and
 * relies on the holder's. Where the holder's and the registry's locks are both held, the holder's
 * is taken first.
 */
#include <libvelmoran/privacy_mode/privacy_mode.h>

#include <map>
#include <mutex>

#include <libvelmoran/privacy_mode/native.h>
#include <vumo_common/config/service_settings.h>

namespace libvelmoran::privacy_mode {

MacPrivacyMode::MacPrivacyMode(std::string key, SetMode set_mode)
    : key_(std::move(key)), set_mode_(set_mode ? std::move(set_mode) : SetMode(&MacSetPrivacyMode)) {}

MacPrivacyMode::~MacPrivacyMode() {
  clear_privacy();
}

// Forgets the owner even if the switch reports a failure, unlike turn_off_privacy.
void MacPrivacyMode::clear_privacy() {
  (void)set_mode_(false);
  owner_ = 0;
}

// With owner 5, a repeated request from 5 succeeds without switching again and one from 7 is
// refused. The owner is recorded after the switch succeeds, so a failed attempt leaves the mode
// free for others.
tl::expected<bool, PrivacyError> MacPrivacyMode::turn_on_privacy(int32_t conn_id) {
  if (conn_id == owner_) return true;
  if (owner_ != 0) return tl::unexpected(PrivacyError(kOccupiedError));
  if (!set_mode_(true)) return tl::unexpected(PrivacyError(kTurnOnError));
  owner_ = conn_id;
  return true;
}

tl::expected<void, PrivacyError> MacPrivacyMode::check_off_conn_id(int32_t conn_id) const {
  // Connection 0 stands for the process itself and may always turn it off.
  if (owner_ != 0 && conn_id != 0 && conn_id != owner_) return tl::unexpected(PrivacyError(kNotOwnerError));
  return {};
}

// A failed switch keeps the owner, so the same connection can try again. If MacSetPrivacyMode
// failed just because a table could not be written back, the mode is off by then, and the second
// try succeeds and clears the owner.
tl::expected<void, PrivacyError> MacPrivacyMode::turn_off_privacy(int32_t conn_id, ipc::PrivacyModeState) {
  if (auto allowed = check_off_conn_id(conn_id); !allowed) return allowed;
  if (!set_mode_(false)) return tl::unexpected(PrivacyError(kTurnOffError));
  owner_ = 0;
  return {};
}

// False means free but not yet owned: with no owner, connection 7 gets false; with owner 5, it
// gets an error.
tl::expected<bool, PrivacyError> MacPrivacyMode::check_on_conn_id(int32_t conn_id) const {
  if (conn_id == owner_) return true;
  if (owner_ != 0) return tl::unexpected(PrivacyError(kOccupiedError));
  return false;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, PrivacyModeConstructor> constructors;
};

// Allocated and not deleted, so it stays usable while other static objects are destroyed at exit.
Registry& registry() {
  static Registry* registry = [] {
    auto* made = new Registry;
    made->constructors[kMacImplKey] = [](const std::string& key) {
      return std::make_unique<MacPrivacyMode>(key);
    };
    return made;
  }();
  return *registry;
}

// The options as first read in this process; never refreshed.
const vumo_common::config::OptionMap& options_snapshot() {
  static const vumo_common::config::OptionMap options = vumo_common::config::config_get_options();
  return options;
}

struct Holder {
  std::mutex mutex;
  std::unique_ptr<PrivacyModeBackend> active;
};

// Made at first use with the implementation the options name (the macOS one
// whatever they say, as it is the only one); it lives as long as the process.
Holder& current_privacy_mode() {
  static Holder* holder = [] {
    auto* made = new Holder;
    auto option = options_snapshot().find(kImplKeyOption);
    const std::string key =
        option != options_snapshot().end() && option->second == kMacImplKey ? option->second : kMacImplKey;
    // A constructor registered under kMacImplKey before this first use takes the place of the
    // built-in one.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto constructor = r.constructors.find(key); constructor != r.constructors.end())
      made->active = constructor->second(key);
    return made;
  }();
  return *holder;
}

}  // namespace

void switch_privacy_mode_impl(const std::string& key) {
  auto& holder = current_privacy_mode();
  std::lock_guard holder_lock(holder.mutex);
  if (holder.active && holder.active->impl_key() == key) return;
  auto& r = registry();
  std::lock_guard registry_lock(r.mutex);
  auto constructor = r.constructors.find(key);
  if (constructor == r.constructors.end()) return;
  // The new backend is built while the old one is still active, so a constructor that throws
  // leaves the old one in place. It runs under both locks and must not call the functions here
  // that take them.
  auto made = constructor->second(key);
  holder.active.reset();  // the old one turns privacy mode off
  holder.active = std::move(made);
}

std::pair<bool, std::optional<tl::expected<void, PrivacyError>>> turn_off_active_privacy_mode(
    int32_t conn_id, ipc::PrivacyModeState state) {
  auto& holder = current_privacy_mode();
  std::lock_guard lock(holder.mutex);
  if (!holder.active) return {false, std::nullopt};
  return {true, holder.active->turn_off_privacy(conn_id, state)};
}

std::optional<std::string> active_privacy_mode_key() {
  auto& holder = current_privacy_mode();
  std::lock_guard lock(holder.mutex);
  if (!holder.active) return std::nullopt;
  return holder.active->impl_key();
}

// The lock is not recursive, so work must not call the other functions here that lock the holder.
bool with_active_privacy_mode(const std::function<void(PrivacyModeBackend&)>& work) {
  auto& holder = current_privacy_mode();
  std::lock_guard lock(holder.mutex);
  if (!holder.active) return false;
  work(*holder.active);
  return true;
}

// Affects later constructions; a backend that is already active stays as it is.
void register_privacy_mode_impl(std::string key, PrivacyModeConstructor constructor) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.constructors[std::move(key)] = std::move(constructor);
}

}  // namespace libvelmoran::privacy_mode
