// Test doubles of the displays and the event tap: they behave like the system's
// as far as privacy mode relies on them, with errors a test can inject per call.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <libvelmoran/privacy_mode/platform.h>

namespace libvelmoran::privacy_mode {

class FakeDisplaySystem : public DisplaySystem {
 public:
  enum class Call { Uuid, GetTransfer, SetTransfer };
  struct Tables {
    std::vector<float> red, green, blue;
    bool operator==(const Tables&) const = default;
  };

  // An online display whose tables start as a linear ramp of the capacity's size.
  void add(DisplayId display, std::string uuid, uint32_t capacity = 256);
  void unplug(DisplayId display);
  // The next times calls of that kind for the display fail with the error (every time when negative).
  void fail(Call call, DisplayId display, int32_t error, int times = -1);
  Tables tables(DisplayId display) const;
  // What the system does behind privacy mode's back, such as restoring a profile.
  void set_tables(DisplayId display, Tables tables);
  static Tables ramp(uint32_t capacity);
  // Calls the registered callback as the system does: a begin call, then the change.
  void fire(DisplayId display, uint32_t flags);
  bool callback_registered() const;
  int color_sync_restores() const;

  std::vector<DisplayId> online_displays() override;
  std::string uuid_text(DisplayId display) override;
  uint32_t gamma_capacity(DisplayId display) override;
  int32_t get_transfer(DisplayId display, uint32_t capacity, float* red, float* green, float* blue,
                       uint32_t* count) override;
  int32_t set_transfer(DisplayId display, uint32_t count, const float* red, const float* green,
                       const float* blue) override;
  void restore_color_sync() override;
  void register_reconfiguration(ReconfigurationCallback callback) override;
  void remove_reconfiguration() override;

 private:
  struct Display {
    DisplayId id;
    std::string uuid;
    uint32_t capacity;
    Tables tables;
    Tables profile;  // what restoring the ColorSync settings brings back
    bool online = true;
  };
  Display* find(DisplayId display);
  // The error to answer for this call, if one is injected (lock held).
  std::optional<int32_t> injected(Call call, DisplayId display);

  mutable std::mutex mutex_;
  std::vector<Display> displays_;
  std::map<std::pair<Call, DisplayId>, std::pair<int32_t, int>> failures_;
  ReconfigurationCallback callback_;
  int color_sync_restores_ = 0;
};

class FakeEventTap : public EventTap {
 public:
  bool create(uint64_t mask, Callback callback) override;
  bool exists() const override;
  void enable(bool enabled) override;
  void remove() override;

  // Delivers an event as the system would: events outside the mask, and all
  // events while no enabled tap exists, pass without the callback.
  bool deliver(const TapEvent& event);
  // The system disables the tap and tells the callback so.
  void disable_by_system(uint32_t notice);
  bool enabled() const;

  bool creation_fails = false;
  int created = 0;
  int removed = 0;

 private:
  mutable std::mutex mutex_;
  bool exists_ = false;
  bool enabled_ = false;
  uint64_t mask_ = 0;
  Callback callback_;
};

}  // namespace libvelmoran::privacy_mode
