// Privacy mode's facilities on a Linux host: CoreGraphics sees no display here,
// and no input reaches the event tap, so the tap only keeps whether it exists.
#include <libvelmoran/privacy_mode/platform.h>

#include <mutex>

namespace libvelmoran::privacy_mode {
namespace {

class LinuxDisplaySystem final : public DisplaySystem {
 public:
  std::vector<DisplayId> online_displays() override { return {}; }
  std::string uuid_text(DisplayId) override { return {}; }
  uint32_t gamma_capacity(DisplayId) override { return 0; }
  int32_t get_transfer(DisplayId, uint32_t, float*, float*, float*, uint32_t*) override {
    return kDisplayIllegalArgument;
  }
  int32_t set_transfer(DisplayId, uint32_t, const float*, const float*, const float*) override {
    return kDisplayIllegalArgument;
  }
  void restore_color_sync() override {}
  // No display is ever reconfigured.
  void register_reconfiguration(ReconfigurationCallback) override {}
  void remove_reconfiguration() override {}
};

class LinuxEventTap final : public EventTap {
 public:
  bool create(uint64_t, Callback) override {
    std::lock_guard lock(mutex_);
    exists_ = true;
    return true;
  }
  bool exists() const override {
    std::lock_guard lock(mutex_);
    return exists_;
  }
  void enable(bool) override {}
  void remove() override {
    std::lock_guard lock(mutex_);
    exists_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool exists_ = false;
};

}  // namespace

std::shared_ptr<DisplaySystem> host_display_system() {
  return std::make_shared<LinuxDisplaySystem>();
}

std::shared_ptr<EventTap> host_event_tap() {
  return std::make_shared<LinuxEventTap>();
}

}  // namespace libvelmoran::privacy_mode
