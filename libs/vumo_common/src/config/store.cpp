/*
 * One mutex-guarded slot holds the process's store, and the first call that needs it fills it with
 * a store built on this computer's facts. The configuration functions reach their state through
 * parts(), which goes by way of current_store on each call. The machine identifier is read under
 * its own mutex and then answered from memory.
 */
#include <vumo_common/config/store.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <vumo_common/config/store_parts.h>
#include <vumo_common/network_interfaces.h>
#include <vumo_common/service_helpers.h>
#include <vumo_common/utf8.h>

namespace vumo_common::config {
namespace {

void real_sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

tl::expected<std::string, std::string> system_host_name() {
  // The zeroed buffer and the size less one leave a terminating zero even when the name is cut
  // short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  std::string text(name);
  if (!is_valid_utf8(text)) return tl::unexpected(std::string("host name is not valid UTF-8"));
  return text;
}

std::optional<MacAddress> system_mac() {
  // A failed scan gives no address, just like a scan that found none.
  auto scanned = scan_interfaces();
  return scanned ? *scanned : std::nullopt;
}

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Store> store;
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

DeviceFacts system_device_facts() {
  return {system_host_name, system_mac};
}

namespace detail {

StoreParts::StoreParts(StoreSetup setup)
    : app_name(std::move(setup.app_name)),
      home(std::move(setup.home)),
      machine_id_source(setup.machine_id_source ? std::move(setup.machine_id_source)
                                                : std::make_unique<LinuxMachineIdSource>()),
      sleep(setup.sleep ? std::move(setup.sleep) : Sleeper(real_sleep)),
      device_facts(setup.device_facts ? std::move(*setup.device_facts) : system_device_facts()) {}

// The shared pointer ends with this call; the installed slot is what keeps the returned parts
// alive.
StoreParts& parts() {
  return current_store()->parts();
}

}  // namespace detail

Store::Store(StoreSetup setup) : parts_(std::make_unique<detail::StoreParts>(std::move(setup))) {}

Store::~Store() = default;

std::shared_ptr<Store> current_store() {
  Installed& i = installed();
  std::lock_guard lock(i.mutex);
  if (!i.store) i.store = std::make_shared<Store>();
  return i.store;
}

void install_store(std::shared_ptr<Store> store) {
  // A pair made for the store in use is saved into that store's file, not the next one's.
  detail::wait_for_key_pair_saves();
  Installed& i = installed();
  // Declared before the lock so that it is destroyed after it: the old store is torn down with the
  // mutex already released.
  std::shared_ptr<Store> previous;
  std::lock_guard lock(i.mutex);
  previous = std::exchange(i.store, std::move(store));
}

}  // namespace vumo_common::config

namespace vumo_common {

std::optional<std::string> machine_uid() {
  config::detail::StoreParts& p = config::detail::parts();
  // Held through the first read, so concurrent first callers wait for its outcome.
  std::lock_guard lock(p.machine_uid_mutex);
  // The flag is separate from the value because a failed read also leaves the value empty, and
  // must not be tried again.
  if (!p.machine_uid_read) {
    p.machine_uid = read_machine_uid(*p.machine_id_source, get_username(), p.sleep);
    p.machine_uid_read = true;
  }
  return p.machine_uid;
}

}  // namespace vumo_common
