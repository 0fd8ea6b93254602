// Enigo, the keyboard injector: maps keys to virtual key codes (through the
// current keyboard layout for characters) and posts key-up events tagged with
// the injector's user data. One per process, shared behind a mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <enigo/macos/keys.h>
#include <enigo/macos/platform.h>
#include <vumo_common/log.h>

namespace enigo::macos {

inline constexpr const char* kEnigoLogTarget = "enigo::macos::macos_impl";

struct EnigoPlatform {
  std::shared_ptr<EventPoster> poster;
  std::shared_ptr<KeyboardLayouts> layouts;
};

class Enigo {
 public:
  using LayoutMap = std::map<char32_t, uint16_t>;

  explicit Enigo(EnigoPlatform platform,
                 vumo_common::log::RateGate::Now now = &vumo_common::log::RateGate::Clock::now);
  Enigo(const Enigo&) = delete;
  Enigo& operator=(const Enigo&) = delete;

  // Posts a key-up for the key; failures are logged (throttled), not returned.
  void key_up(const Key& key);

  uint16_t keycode_of(const Key& key);
  // The code that types the character on the current layout, else the ANSI code.
  uint16_t layout_keycode(char32_t character);

  uint32_t double_click_interval() const { return double_click_interval_; }
  // Per input-source identifier, character to code; kept for the injector's life.
  const std::map<std::string, LayoutMap>& layout_maps() const { return layout_maps_; }

 private:
  LayoutMap build_layout_map(const KeyboardLayout& layout) const;
  void post_keyboard_event(KeyEvent event);

  EnigoPlatform platform_;
  bool has_source_ = false;
  uint32_t double_click_interval_ = 500;
  uint64_t modifier_flags_ = 0;
  bool keep_event_flags_ = false;
  std::map<std::string, LayoutMap> layout_maps_;
  vumo_common::log::RateGate unmapped_gate_;
  vumo_common::log::RateGate no_source_gate_;
  vumo_common::log::RateGate creation_gate_;
};

// The host's poster and layouts (platform.h), which the process's injector starts on.
EnigoPlatform host_enigo_platform();

// The process's injector, made at first use, locked for as long as the handle lives.
class SharedEnigo {
 public:
  SharedEnigo();
  Enigo& operator*() { return *enigo_; }
  Enigo* operator->() { return enigo_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Enigo* enigo_;
};

// Replaces the process's injector by one on the given platform (start-up, tests).
void install_enigo_platform(EnigoPlatform platform,
                            vumo_common::log::RateGate::Now now = &vumo_common::log::RateGate::Clock::now);

}  // namespace enigo::macos
