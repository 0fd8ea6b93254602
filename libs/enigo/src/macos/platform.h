// The macOS facilities the injector and privacy mode call, as narrow
// interfaces: keyboard-event posting (CoreGraphics), keyboard layouts (Text
// Input Sources and key translation) and the main dispatch queue. Each host
// answers them in platform_<host>.cpp; testing/fakes.h has the doubles tests drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace enigo::macos {

// A keyboard event between its creation and its posting.
struct KeyEvent {
  uint16_t keycode = 0;
  bool down = false;
  uint64_t flags = 0;     // event flags (CGEventSetFlags)
  int64_t user_data = 0;  // source user data, field 42
};

// The flag a new event from the combined-session source starts with.
inline constexpr uint64_t kNonCoalescedFlag = 0x100;

class EventPoster {
 public:
  virtual ~EventPoster() = default;
  // An event source with the combined-session state; false when none can be made.
  virtual bool create_source() = 0;
  // A keyboard event from that source, with the flags the source gives it; none when creation fails.
  virtual std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) = 0;
  // Posts at the HID event tap location.
  virtual void post(const KeyEvent& event) = 0;
  // NSEvent's double-click interval in seconds; none when the class is missing.
  virtual std::optional<double> double_click_interval() = 0;
};

// The Unicode key-layout data of one input source.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The source's identifier as UTF-8; none when it is missing or does not convert.
  virtual std::optional<std::string> source_id() const = 0;
  // Translates a virtual key code with no modifiers for display (UCKeyTranslate with
  // the current keyboard type); dead_state carries a pending dead key between calls.
  virtual std::u16string translate(uint16_t keycode, uint32_t& dead_state) const = 0;
};

class KeyboardLayouts {
 public:
  enum class Source { CurrentKeyboard, CurrentLayout, CurrentAsciiCapableLayout };
  virtual ~KeyboardLayouts() = default;
  // The layout data of that input source; null when the source or its data is missing.
  virtual std::shared_ptr<const KeyboardLayout> layout(Source source) = 0;
};

// The host's event poster and keyboard layouts.
std::shared_ptr<EventPoster> host_event_poster();
std::shared_ptr<KeyboardLayouts> host_keyboard_layouts();

// The main dispatch queue: work that must run on the main thread, in order.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual bool is_main_thread() const = 0;
  virtual void async(std::function<void()> work) = 0;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs the work on the main thread and waits for it (at once when called there).
  virtual void sync(const std::function<void()>& work) = 0;
};

// The queue a process uses when nothing else is installed: a thread of its own
// that runs the work in order, the delayed work when it falls due.
std::shared_ptr<MainQueue> make_thread_main_queue();

}  // namespace enigo::macos

namespace enigo::macos {

// The process's main queue: the installed one, else a thread queue made at first use.
std::shared_ptr<MainQueue> main_queue();
void install_main_queue(std::shared_ptr<MainQueue> queue);

}  // namespace enigo::macos
