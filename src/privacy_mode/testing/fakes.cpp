/*
 * In-memory displays and an in-memory event tap. Writes made through the system interface land in
 * per-display tables that a test reads back, and a test plays the system by changing tables,
 * unplugging displays, injecting errors and sending events. Each fake guards its private state
 * with one non-recursive mutex. Callbacks are therefore copied out under the lock and run after it
 * is released, so that they can call into the same fake.
 */
#include <libvelmoran/privacy_mode/testing/fakes.h>

#include <algorithm>

namespace libvelmoran::privacy_mode {

// The division by capacity - 1 makes the ramp include both ends: 256 entries run 0, 1/255, up to
// 1. A capacity of 1 gives the single value 1, avoiding 0/0, and 0 gives empty tables.
FakeDisplaySystem::Tables FakeDisplaySystem::ramp(uint32_t capacity) {
  Tables tables;
  for (uint32_t i = 0; i < capacity; ++i) {
    const float value = capacity > 1 ? static_cast<float>(i) / static_cast<float>(capacity - 1) : 1.0f;
    tables.red.push_back(value);
    tables.green.push_back(value);
    tables.blue.push_back(value);
  }
  return tables;
}

void FakeDisplaySystem::add(DisplayId display, std::string uuid, uint32_t capacity) {
  std::lock_guard lock(mutex_);
  // Adding a known id only plugs it back in: the uuid and capacity passed are ignored, and the
  // tables stay as they were when it was unplugged.
  if (Display* known = find(display)) {
    known->online = true;
    return;
  }
  displays_.push_back(Display{display, std::move(uuid), capacity, ramp(capacity), ramp(capacity)});
}

void FakeDisplaySystem::unplug(DisplayId display) {
  std::lock_guard lock(mutex_);
  if (Display* known = find(display)) known->online = false;
}

void FakeDisplaySystem::fail(Call call, DisplayId display, int32_t error, int times) {
  std::lock_guard lock(mutex_);
  // A later injection for the same call and display replaces the earlier one along with its
  // remaining count.
  failures_[{call, display}] = {error, times};
}

FakeDisplaySystem::Tables FakeDisplaySystem::tables(DisplayId display) const {
  std::lock_guard lock(mutex_);
  for (const auto& d : displays_)
    if (d.id == display) return d.tables;
  return {};
}

void FakeDisplaySystem::set_tables(DisplayId display, Tables tables) {
  std::lock_guard lock(mutex_);
  if (Display* known = find(display)) known->tables = std::move(tables);
}

void FakeDisplaySystem::fire(DisplayId display, uint32_t flags) {
  ReconfigurationCallback callback;
  {
    std::lock_guard lock(mutex_);
    // Holding the lock during the calls would deadlock as soon as the callback read or wrote a
    // table.
    callback = callback_;
  }
  if (!callback) return;
  callback(display, flags | kBeginConfigurationFlag);
  callback(display, flags);
}

bool FakeDisplaySystem::callback_registered() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(callback_);
}

int FakeDisplaySystem::color_sync_restores() const {
  std::lock_guard lock(mutex_);
  return color_sync_restores_;
}

// Call with the lock held. The pointer holds only until displays_ grows, since push_back may move
// the elements.
FakeDisplaySystem::Display* FakeDisplaySystem::find(DisplayId display) {
  for (auto& d : displays_)
    if (d.id == display) return &d;
  return nullptr;
}

std::optional<int32_t> FakeDisplaySystem::injected(Call call, DisplayId display) {
  auto failure = failures_.find({call, display});
  if (failure == failures_.end()) return std::nullopt;
  auto& [error, times] = failure->second;
  // Copied first because error refers into the map entry that the next line may erase. With times
  // 1, this call fails, the count drops to 0 and the next call succeeds; a negative count is never
  // decremented.
  const int32_t answer = error;
  if (times > 0 && --times == 0) failures_.erase(failure);
  return answer;
}

std::vector<DisplayId> FakeDisplaySystem::online_displays() {
  std::lock_guard lock(mutex_);
  std::vector<DisplayId> ids;
  for (const auto& d : displays_)
    if (d.online) ids.push_back(d.id);
  return ids;
}

std::string FakeDisplaySystem::uuid_text(DisplayId display) {
  std::lock_guard lock(mutex_);
  Display* d = find(display);
  // An unknown display returns before injected is asked, so it uses up no failure. An unplugged
  // one still answers its uuid.
  if (!d || injected(Call::Uuid, display)) return {};
  return d->uuid;
}

uint32_t FakeDisplaySystem::gamma_capacity(DisplayId display) {
  std::lock_guard lock(mutex_);
  Display* d = find(display);
  return d && d->online ? d->capacity : 0;
}

int32_t FakeDisplaySystem::get_transfer(DisplayId display, uint32_t capacity, float* red, float* green,
                                        float* blue, uint32_t* count) {
  std::lock_guard lock(mutex_);
  Display* d = find(display);
  // This check precedes the injection, so calls to an offline display leave the failure count
  // untouched.
  if (!d || !d->online) return kDisplayIllegalArgument;
  if (auto error = injected(Call::GetTransfer, display)) return *error;
  // A smaller caller buffer gets a truncated table: capacity 100 on 256 entries copies 100. The
  // red size stands for all three channels, so tables given to set_tables need equal lengths.
  const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(d->tables.red.size()));
  std::copy_n(d->tables.red.begin(), n, red);
  std::copy_n(d->tables.green.begin(), n, green);
  std::copy_n(d->tables.blue.begin(), n, blue);
  *count = n;
  return kDisplaySuccess;
}

int32_t FakeDisplaySystem::set_transfer(DisplayId display, uint32_t count, const float* red,
                                        const float* green, const float* blue) {
  std::lock_guard lock(mutex_);
  Display* d = find(display);
  if (!d || !d->online) return kDisplayIllegalArgument;
  if (auto error = injected(Call::SetTransfer, display)) return *error;
  // The table takes the size of the write: count entries replace whatever was there.
  d->tables = Tables{{red, red + count}, {green, green + count}, {blue, blue + count}};
  return kDisplaySuccess;
}

void FakeDisplaySystem::restore_color_sync() {
  std::lock_guard lock(mutex_);
  ++color_sync_restores_;
  // Offline displays are reset too, and injected SetTransfer errors play no part.
  for (auto& d : displays_) d.tables = d.profile;
}

void FakeDisplaySystem::register_reconfiguration(ReconfigurationCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void FakeDisplaySystem::remove_reconfiguration() {
  std::lock_guard lock(mutex_);
  callback_ = nullptr;
}

bool FakeEventTap::create(uint64_t mask, Callback callback) {
  std::lock_guard lock(mutex_);
  // A refused creation changes neither the state nor the created counter.
  if (creation_fails) return false;
  exists_ = true;
  enabled_ = true;
  mask_ = mask;
  callback_ = std::move(callback);
  ++created;
  return true;
}

bool FakeEventTap::exists() const {
  std::lock_guard lock(mutex_);
  return exists_;
}

void FakeEventTap::enable(bool enabled) {
  std::lock_guard lock(mutex_);
  if (exists_) enabled_ = enabled;
}

void FakeEventTap::remove() {
  std::lock_guard lock(mutex_);
  // Removing twice counts once, so removed tells how many taps really went away.
  if (!exists_) return;
  exists_ = false;
  enabled_ = false;
  callback_ = nullptr;
  ++removed;
}

bool FakeEventTap::deliver(const TapEvent& event) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    // Type 10 tests bit 10 of the mask. The bound comes first because shifting a 64-bit value by
    // 64 or more is undefined.
    const bool in_mask = event.type < 64 && (mask_ >> event.type) & 1;
    if (!exists_ || !enabled_ || !in_mask) return true;
    callback = callback_;
  }
  return callback(event);
}

void FakeEventTap::disable_by_system(uint32_t notice) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (!exists_) return;
    // Disabled before the callback runs, so a callback that calls enable(true) leaves the tap
    // enabled. The mask is not consulted for the notice.
    enabled_ = false;
    callback = callback_;
  }
  callback(TapEvent{notice, 0, 0});
}

bool FakeEventTap::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

}  // namespace libvelmoran::privacy_mode
