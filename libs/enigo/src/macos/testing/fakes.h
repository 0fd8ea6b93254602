// Test doubles of the macOS facilities of platform.h. They behave like the
// system calls as far as the injector and privacy mode rely on them, record
// what was done, and can be told to fail.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <enigo/macos/platform.h>

namespace enigo::macos {

class FakeEventPoster : public EventPoster {
 public:
  // Flags a new event starts with.
  static constexpr uint64_t kCreatedFlags = kNonCoalescedFlag;

  bool create_source() override;
  std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) override;
  void post(const KeyEvent& event) override;
  std::optional<double> double_click_interval() override { return double_click_seconds; }

  std::vector<KeyEvent> posted() const;
  void clear();

  bool source_fails = false;
  bool creation_fails = false;
  std::optional<double> double_click_seconds = 0.25;

 private:
  mutable std::mutex mutex_;
  std::vector<KeyEvent> posted_;
};

// A layout given as the units each key code produces without modifiers. One key
// may be a dead key: it produces nothing and makes the next key that produces
// something give its combined form, or the accent followed by the key's units.
class FakeKeyboardLayout : public KeyboardLayout {
 public:
  struct DeadKey {
    uint16_t keycode;
    char16_t accent;
    std::map<char16_t, char16_t> combined;
  };
  FakeKeyboardLayout(std::optional<std::string> id, std::map<uint16_t, std::u16string> keys,
                     std::optional<DeadKey> dead_key = std::nullopt)
      : id_(std::move(id)), keys_(std::move(keys)), dead_key_(std::move(dead_key)) {}

  std::optional<std::string> source_id() const override { return id_; }
  std::u16string translate(uint16_t keycode, uint32_t& dead_state) const override;

 private:
  std::optional<std::string> id_;
  std::map<uint16_t, std::u16string> keys_;
  std::optional<DeadKey> dead_key_;
};

// US: letters, digits and punctuation on their ANSI codes, space, and the keypad.
std::shared_ptr<const FakeKeyboardLayout> us_layout();
// US with a dead circumflex on the code of '[' (33): the next key, 'i' (34),
// then produces 'î'.
std::shared_ptr<const FakeKeyboardLayout> dead_key_layout();

class FakeKeyboardLayouts : public KeyboardLayouts {
 public:
  std::shared_ptr<const KeyboardLayout> layout(Source source) override;
  void set(Source source, std::shared_ptr<const KeyboardLayout> layout);

 private:
  std::mutex mutex_;
  std::map<Source, std::shared_ptr<const KeyboardLayout>> layouts_;
};

// A main queue the test drains by hand, with a clock of its own that only
// advance() moves. The thread that made it is the main thread.
class FakeMainQueue : public MainQueue {
 public:
  FakeMainQueue();
  bool is_main_thread() const override;
  void async(std::function<void()> work) override;
  void after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void sync(const std::function<void()>& work) override;

  // Runs the work due now in order, work queued meanwhile included; how many ran.
  size_t run_due();
  // Moves the clock on, running each item when its time comes; how many ran.
  size_t advance(std::chrono::milliseconds delay);
  // Moves the clock on without running anything, as when the main thread is busy.
  void pass_time(std::chrono::milliseconds delay);
  size_t pending() const;
  // Waits until at least n items are queued; false past the limit.
  bool wait_for_pending(size_t n, std::chrono::milliseconds limit);
  uint64_t now_ms() const;

 private:
  struct Item {
    uint64_t due;
    uint64_t order;
    std::function<void()> work;
  };
  void push(uint64_t delay, std::function<void()> work);
  // Takes the earliest item due at or before the time, if any.
  std::optional<Item> take_due(uint64_t time);

  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
  uint64_t now_ = 0;
  uint64_t next_order_ = 0;
};

}  // namespace enigo::macos
