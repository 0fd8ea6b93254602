// The injector's facilities on a Linux host, which has no window server to post
// into: events are made as the combined-session source makes them and end at
// posting, and the keyboard is a US one.
#include <enigo/macos/platform.h>

#include <enigo/macos/keys.h>

namespace enigo::macos {
namespace {

class LinuxEventPoster final : public EventPoster {
 public:
  bool create_source() override { return true; }
  std::optional<KeyEvent> create_keyboard_event(uint16_t keycode, bool down) override {
    return KeyEvent{keycode, down, kNonCoalescedFlag, 0};
  }
  void post(const KeyEvent&) override {}
  std::optional<double> double_click_interval() override { return 0.25; }
};

class LinuxUsLayout final : public KeyboardLayout {
 public:
  std::optional<std::string> source_id() const override { return "com.apple.keylayout.US"; }
  std::u16string translate(uint16_t keycode, uint32_t&) const override {
    auto key = units_.find(keycode);
    return key == units_.end() ? std::u16string() : key->second;
  }

 private:
  std::map<uint16_t, std::u16string> units_ = us_layout_units();
};

// The current keyboard is the US layout; the other sources have no layout data.
class LinuxKeyboardLayouts final : public KeyboardLayouts {
 public:
  std::shared_ptr<const KeyboardLayout> layout(Source source) override {
    return source == Source::CurrentKeyboard ? us_ : nullptr;
  }

 private:
  std::shared_ptr<const KeyboardLayout> us_ = std::make_shared<LinuxUsLayout>();
};

}  // namespace

std::shared_ptr<EventPoster> host_event_poster() {
  return std::make_shared<LinuxEventPoster>();
}

std::shared_ptr<KeyboardLayouts> host_keyboard_layouts() {
  return std::make_shared<LinuxKeyboardLayouts>();
}

}  // namespace enigo::macos
