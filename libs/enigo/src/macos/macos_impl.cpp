/*
 * Posts key-up events and finds the code for a character in the active keyboard layout. key_up
 * gets a code from keycode_of, checks for an event source, creates the event and has it stamped
 * and posted; the layout maps, flags and error gates belong to one Enigo. SharedEnigo hands out
 * the process-wide instance under a mutex, so its users take turns. Where no usable layout or no
 * entry is found, the US table answers instead.
 */
#include <enigo/macos/macos_impl.h>

#include <chrono>

#include <vumo_common/utf8.h>

namespace enigo::macos {

namespace {

namespace log = vumo_common::log;
constexpr auto kErrorInterval = std::chrono::seconds(5);
constexpr uint16_t kF11 = 103;
constexpr size_t kSourceIdLimit = 255;
constexpr uint16_t kLastTranslatedCode = 127;

// An error that can repeat quickly: one line per interval, counting the calls it stands for.
void log_throttled(log::RateGate& gate, std::string_view text) {
  auto [passes, count] = log::rate_gate_check(gate);
  if (!passes) return;
  if (count >= 2) {
    VLOG_ERROR(kEnigoLogTarget, "{} (x{})", text, count);
  } else {
    VLOG_ERROR(kEnigoLogTarget, "{}", text);
  }
}

// The first character of UTF-16 units; none when they are not valid UTF-16.
std::optional<char32_t> first_character(const std::u16string& units) {
  // The scan goes on after the first character because a broken surrogate anywhere rejects the
  // whole text.
  std::optional<char32_t> first;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (!first) first = c;
  }
  return first;
}

}  // namespace

Enigo::Enigo(EnigoPlatform platform, log::RateGate::Now now)
    : platform_(std::move(platform)),
      unmapped_gate_(kErrorInterval, now),
      no_source_gate_(kErrorInterval, now),
      creation_gate_(kErrorInterval, now) {
  // An interval of 0.5 seconds becomes 500 ms; a missing, zero or negative one leaves the member's
  // initial value.
  if (auto seconds = platform_.poster->double_click_interval(); seconds && *seconds > 0) {
    double_click_interval_ = static_cast<uint32_t>(*seconds * 1000);
    VLOG_INFO(kEnigoLogTarget, "double click interval: {}ms", double_click_interval_);
  }
  has_source_ = platform_.poster->create_source();
}

uint16_t Enigo::keycode_of(const Key& key) {
  if (key.kind == KeyKind::Layout) return layout_keycode(key.layout);
  return named_keycode(key);
}

Enigo::LayoutMap Enigo::build_layout_map(const KeyboardLayout& layout) const {
  LayoutMap map;
  // The dead-key state runs on from one code to the next, as the system's own
  // table walk does; a later code producing the same character wins.
  uint32_t dead_state = 0;
  for (uint16_t code = 0; code <= kLastTranslatedCode; ++code) {
    const std::u16string units = layout.translate(code, dead_state);
    if (units.empty()) continue;
    if (auto c = first_character(units)) map[*c] = code;
  }
  return map;
}

uint16_t Enigo::layout_keycode(char32_t c) {
  if (uses_fixed_table(c)) return ansi_keycode(c);
  std::shared_ptr<const KeyboardLayout> layout;
  // The first source that yields a layout wins; the ones after it are not asked.
  for (auto source : {KeyboardLayouts::Source::CurrentKeyboard, KeyboardLayouts::Source::CurrentLayout,
                      KeyboardLayouts::Source::CurrentAsciiCapableLayout}) {
    if ((layout = platform_.layouts->layout(source))) break;
  }
  if (!layout) return ansi_keycode(c);
  const auto id = layout->source_id();
  if (!id || id->size() > kSourceIdLimit || !vumo_common::is_valid_utf8(*id)) return ansi_keycode(c);
  auto cached = layout_maps_.find(*id);
  // The map is built once per source id and kept, so switching back to an earlier layout needs no
  // new table walk.
  if (cached == layout_maps_.end()) {
    VLOG_INFO(kEnigoLogTarget, "Create keyboard map for {}", *id);
    cached = layout_maps_.emplace(*id, build_layout_map(*layout)).first;
  }
  auto found = cached->second.find(c);
  return found == cached->second.end() ? ansi_keycode(c) : found->second;
}

void Enigo::key_up(const Key& key) {
  const uint16_t code = keycode_of(key);
  // An unmappable key is still posted, with the no-key code.
  if (code == kNoKeycode) log_throttled(unmapped_gate_, "Cannot map macOS Enigo key-up to a keycode");
  if (!has_source_) {
    log_throttled(no_source_gate_, "Failed to inject macOS Enigo key-up: event source is not initialized");
    return;
  }
  auto event = platform_.poster->create_keyboard_event(code, false);
  if (!event) {
    log_throttled(creation_gate_, "Failed to inject macOS Enigo key-up: could not create keyboard event");
    return;
  }
  post_keyboard_event(*event);
}

void Enigo::post_keyboard_event(KeyEvent event) {
  // modifier_flags_ replaces the event's own flags, even when it is zero. An F11 event with no
  // modifiers keeps the flags it was created with, as does every event while keep_event_flags_ is
  // set.
  if (!keep_event_flags_ && (event.keycode != kF11 || modifier_flags_ != 0)) event.flags = modifier_flags_;
  event.user_data = kInjectedUserData;
  platform_.poster->post(event);
}

EnigoPlatform host_enigo_platform() {
  return EnigoPlatform{host_event_poster(), host_keyboard_layouts()};
}

namespace {

struct SharedState {
  std::mutex mutex;
  std::unique_ptr<Enigo> enigo;
};

SharedState& shared_state() {
  static SharedState state;
  return state;
}

}  // namespace

// The lock is taken before the instance is looked at, so only one thread can create it, and it is
// held as long as this object lives. A thread must not make a second SharedEnigo while its first
// one lives, as it would wait for itself.
SharedEnigo::SharedEnigo() : lock_(shared_state().mutex) {
  auto& state = shared_state();
  if (!state.enigo) state.enigo = std::make_unique<Enigo>(host_enigo_platform());
  enigo_ = state.enigo.get();
}

// Replaces the whole injector, so cached layout maps, flags and error gates start afresh. Taking
// the mutex waits for any SharedEnigo still in use, whose pointer would otherwise dangle.
void install_enigo_platform(EnigoPlatform platform, log::RateGate::Now now) {
  auto& state = shared_state();
  std::lock_guard lock(state.mutex);
  state.enigo = std::make_unique<Enigo>(std::move(platform), std::move(now));
}

}  // namespace enigo::macos
