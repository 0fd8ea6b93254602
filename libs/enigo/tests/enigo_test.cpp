/*
 * Checks the path from a key to a posted key-up, and the release of keys held too long, against
 * the fake poster, layouts and queue. The table tests compare key numbers, codes and debug text
 * with values written out here. The injector tests build their own Enigo on fakes and read back
 * what was posted and logged. The held-key tests work on state of the whole process, so their
 * fixture installs the injector and queue before each test and clears up after it. Where a time
 * limit matters, the time comes from the test, so nothing waits for it.
 */
#include <gtest/gtest.h>

#include <enigo/macos/held_keys.h>
#include <enigo/macos/macos_impl.h>
#include <enigo/macos/testing/fakes.h>
#include <vumo_common/log.h>

namespace enigo::macos {
namespace {

using K = KeyKind;
using Source = KeyboardLayouts::Source;
namespace log = vumo_common::log;

TEST(KeyTables, NamedKeysHaveTheirVirtualKeyCodes) {
  // Several kinds share a code, for instance Command, Meta, Super and Windows on 55 and Clear and
  // NumLock on 71, so a code cannot be turned back into one kind.
  const std::pair<K, uint16_t> golden[] = {{K::Alt, 58},
                                           {K::Option, 58},
                                           {K::Control, 59},
                                           {K::Shift, 56},
                                           {K::Command, 55},
                                           {K::Meta, 55},
                                           {K::Super, 55},
                                           {K::Windows, 55},
                                           {K::RWin, 54},
                                           {K::RightShift, 60},
                                           {K::RightAlt, 61},
                                           {K::RightControl, 62},
                                           {K::CapsLock, 57},
                                           {K::Backspace, 51},
                                           {K::Delete, 117},
                                           {K::Return, 36},
                                           {K::Tab, 48},
                                           {K::Space, 49},
                                           {K::Escape, 53},
                                           {K::Help, 114},
                                           {K::Home, 115},
                                           {K::End, 119},
                                           {K::PageUp, 116},
                                           {K::PageDown, 121},
                                           {K::LeftArrow, 123},
                                           {K::RightArrow, 124},
                                           {K::DownArrow, 125},
                                           {K::UpArrow, 126},
                                           {K::F1, 122},
                                           {K::F2, 120},
                                           {K::F3, 99},
                                           {K::F4, 118},
                                           {K::F5, 96},
                                           {K::F6, 97},
                                           {K::F7, 98},
                                           {K::F8, 100},
                                           {K::F9, 101},
                                           {K::F10, 109},
                                           {K::F11, 103},
                                           {K::F12, 111},
                                           {K::Numpad0, 82},
                                           {K::Numpad1, 83},
                                           {K::Numpad2, 84},
                                           {K::Numpad3, 85},
                                           {K::Numpad4, 86},
                                           {K::Numpad5, 87},
                                           {K::Numpad6, 88},
                                           {K::Numpad7, 89},
                                           {K::Numpad8, 91},
                                           {K::Numpad9, 92},
                                           {K::Decimal, 65},
                                           {K::Multiply, 67},
                                           {K::Add, 69},
                                           {K::Subtract, 78},
                                           {K::Divide, 75},
                                           {K::Equals, 81},
                                           {K::NumpadEnter, 76},
                                           {K::Clear, 71},
                                           {K::NumLock, 71},
                                           {K::Snapshot, 105},
                                           {K::VolumeUp, 72},
                                           {K::VolumeDown, 73},
                                           {K::Mute, 74},
                                           {K::Cancel, kNoKeycode},
                                           {K::Pause, kNoKeycode},
                                           {K::Kana, kNoKeycode},
                                           {K::Hangul, kNoKeycode},
                                           {K::Junja, kNoKeycode},
                                           {K::Final, kNoKeycode},
                                           {K::Hanja, kNoKeycode},
                                           {K::Kanji, kNoKeycode},
                                           {K::Convert, kNoKeycode},
                                           {K::Select, kNoKeycode},
                                           {K::Print, kNoKeycode},
                                           {K::Execute, kNoKeycode},
                                           {K::Insert, kNoKeycode},
                                           {K::Sleep, kNoKeycode},
                                           {K::Separator, kNoKeycode},
                                           {K::Scroll, kNoKeycode},
                                           {K::Apps, kNoKeycode}};
  // Every named key (all but Layout and Raw) is in the table once.
  ASSERT_EQ(std::size(golden), input_keys::kKeyNames.size() - 2);
  // A kind's number is also its index in kKeyNames, which the failure text relies on.
  for (auto [kind, code] : golden)
    EXPECT_EQ(named_keycode(Key::named(kind)), code) << input_keys::kKeyNames[static_cast<size_t>(kind)];
  EXPECT_EQ(named_keycode(Key::of_raw(4242)), 4242);
}

TEST(KeyTables, ControlKeyNumbersAndHeldKeyNumbers) {
  // Entry n - 1 is the name for number n, and 1 and 45 both give Alt. An entry inserted in the
  // middle would shift the meaning of the numbers after it.
  const char* golden[] = {
      "Alt",       "Backspace",   "CapsLock",   "Control",      "Delete",    "DownArrow", "End",
      "Escape",    "F1",          "F10",        "F11",          "F12",       "F2",        "F3",
      "F4",        "F5",          "F6",         "F7",           "F8",        "F9",        "Home",
      "LeftArrow", "Meta",        "Option",     "PageDown",     "PageUp",    "Return",    "RightArrow",
      "Shift",     "Space",       "Tab",        "UpArrow",      "Numpad0",   "Numpad1",   "Numpad2",
      "Numpad3",   "Numpad4",     "Numpad5",    "Numpad6",      "Numpad7",   "Numpad8",   "Numpad9",
      "Cancel",    "Clear",       "Alt",        "Pause",        "Kana",      "Hangul",    "Junja",
      "Final",     "Hanja",       "Kanji",      "Convert",      "Select",    "Print",     "Execute",
      "Snapshot",  "Insert",      "Help",       "Sleep",        "Separator", "Scroll",    "NumLock",
      "RWin",      "Apps",        "Multiply",   "Add",          "Subtract",  "Decimal",   "Divide",
      "Equals",    "NumpadEnter", "RightShift", "RightControl", "RightAlt"};
  for (int32_t n = 1; n <= 75; ++n) {
    auto key = control_key(n);
    ASSERT_TRUE(key) << n;
    EXPECT_EQ(key_debug_text(*key), golden[n - 1]) << n;
  }
  // 0 and 76 lie just outside the range; 9998 is the last number before injector_key() starts
  // reading characters.
  for (int32_t n : {0, -1, 76, 9998}) EXPECT_FALSE(control_key(n)) << n;

  // Numbers from 9999 up carry a character as 9999 plus its code point: 10096 - 9999 = 97, which
  // is 'a'. Up to 75 they are control_key() numbers, and the gap from 76 to 9998, tested at both
  // ends, gives no key.
  const struct {
    uint64_t number;
    std::optional<Key> key;
  } held[] = {
      {45, Key::named(K::Alt)},
      {76, std::nullopt},
      {9998, std::nullopt},
      {9999, Key::of_layout(U'\0')},
      {10096, Key::of_layout(U'a')},
      {9999 + 0x20AC, Key::of_layout(U'€')},
      {9999 + 0xD800, Key::of_layout(U'\0')},    // a surrogate is no character
      {9999 + 0x110000, Key::of_layout(U'\0')},  // beyond Unicode
  };
  for (const auto& c : held) EXPECT_EQ(injector_key(c.number), c.key) << c.number;
}

TEST(KeyTables, AnsiCharactersAndDebugForms) {
  // 'a' has code 0, so 0 is a real code and cannot stand for "none". Space has no entry as a
  // character here, although K::Space has code 49.
  const std::pair<char32_t, uint16_t> ansi[] = {
      {U'a', 0},  {U'z', 6},   {U'q', 12},         {U'0', 29},         {U'5', 23},        {U'9', 25},
      {U'`', 50}, {U'\\', 42}, {U'A', kNoKeycode}, {U' ', kNoKeycode}, {U'é', kNoKeycode}};
  for (auto [c, code] : ansi) EXPECT_EQ(ansi_keycode(c), code) << static_cast<uint32_t>(c);

  EXPECT_EQ(key_debug_text(Key::named(K::NumpadEnter)), "NumpadEnter");
  EXPECT_EQ(key_debug_text(Key::of_layout(U'a')), "Layout('a')");
  // Quotes, NUL and control characters are escaped, while 'é' is printed as it is. The timeout
  // messages of held keys contain this text, so a change of format shows there too.
  EXPECT_EQ(key_debug_text(Key::of_layout(U'\'')), "Layout('\\'')");
  EXPECT_EQ(key_debug_text(Key::of_layout(U'\0')), "Layout('\\0')");
  EXPECT_EQ(key_debug_text(Key::of_layout(U'\x1b')), "Layout('\\u{1b}')");
  EXPECT_EQ(key_debug_text(Key::of_layout(U'é')), "Layout('é')");
  EXPECT_EQ(key_debug_text(Key::of_raw(12)), "Raw(12)");
}

// An injector on fakes with the US layout, and a clock that stands still until the test moves now.
struct Injector {
  std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeKeyboardLayouts> layouts = std::make_shared<FakeKeyboardLayouts>();
  log::RateGate::Clock::time_point now{};
  // Declared after poster, layouts and now, because its initialiser uses them. The clock lambda
  // keeps this, so the struct has to stay where it was made.
  Enigo enigo{EnigoPlatform{poster, layouts}, [this] { return now; }};

  Injector() { layouts->set(Source::CurrentKeyboard, us_layout()); }
  // The code of the one event the key caused. No event, or more than one, gives 0xDEAD, which
  // matches no expected code, so the comparison fails.
  uint16_t posted_code(const Key& key) {
    poster->clear();
    enigo.key_up(key);
    auto posted = poster->posted();
    return posted.size() == 1 ? posted[0].keycode : uint16_t(0xDEAD);
  }
};

TEST(Enigo, EveryPostedEventIsAKeyUpTaggedWithTheInjectorsUserData) {
  log::CaptureSink log;
  Injector injector;
  EXPECT_EQ(injector.enigo.double_click_interval(), 250u);
  EXPECT_TRUE(log.contains("double click interval: 250ms", kEnigoLogTarget));
  // i + 2 leaves out the last two kinds, Layout and Raw, which need a character or a code with
  // them.
  for (size_t i = 0; i + 2 < input_keys::kKeyNames.size(); ++i) injector.enigo.key_up(Key::named(K(i)));
  injector.enigo.key_up(Key::of_layout(U'a'));
  injector.enigo.key_up(Key::of_layout(U'A'));
  injector.enigo.key_up(Key::of_raw(7));
  const auto posted = injector.poster->posted();
  // size() - 2 named keys and the three calls above make size() + 1, so keys without a code are
  // posted as well.
  ASSERT_EQ(posted.size(), input_keys::kKeyNames.size() + 1);
  for (const auto& event : posted) {
    EXPECT_EQ(event.user_data, kInjectedUserData);
    EXPECT_FALSE(event.down);
    // With the modifier word 0, F11 keeps the flags it was made with; every other key has them cleared.
    EXPECT_EQ(event.flags, event.keycode == 103 ? FakeEventPoster::kCreatedFlags : 0u) << event.keycode;
  }
}

TEST(Enigo, LayoutCharactersGoThroughTheCurrentLayoutAndItsCache) {
  log::CaptureSink log;
  Injector injector;
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'a')), 0);
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'q')), 12);
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'*')), 67);
  // A capital letter is no key without modifiers: logged, and still posted with the no-key code.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'A')), kNoKeycode);
  EXPECT_TRUE(log.contains("Cannot map macOS Enigo key-up to a keycode", kEnigoLogTarget));
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'î')), kNoKeycode);

  // The dead circumflex carries over to the next code, so 'î' is on 'i' there.
  injector.layouts->set(Source::CurrentKeyboard, dead_key_layout());
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'î')), 34);
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'i')), 34);  // not in the layout's map: the ANSI code

  // Digits and - = . / never ask the layout; the highest code producing a character wins.
  auto odd = std::make_shared<FakeKeyboardLayout>(
      "test.odd", std::map<uint16_t, std::u16string>{{0, u"5"}, {3, u"x"}, {9, u"xy"}, {12, u"\xD800"}});
  injector.layouts->set(Source::CurrentKeyboard, odd);
  // The layout has '5' on code 0, yet the ANSI code 23 comes back.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'5')), 23);
  // 'x' is on codes 3 and 9, so 9 wins. Code 9 gives "xy", of which only the first character
  // counts: 'y' gets no entry.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'x')), 9);
  EXPECT_EQ(injector.enigo.layout_maps().at("test.odd").size(),
            2u);  // 5 and x: the lone surrogate is skipped

  // One map per input source, made once.
  EXPECT_EQ(injector.enigo.layout_maps().size(), 3u);
  // The US and dead-key layouts were each asked more than once, so three log lines for three maps
  // show that later lookups reused the stored map.
  size_t made = 0;
  for (const auto& line : log.lines()) made += line.message.starts_with("Create keyboard map for ");
  EXPECT_EQ(made, 3u);
  EXPECT_TRUE(log.contains("Create keyboard map for com.example.keylayout.DeadCircumflex", kEnigoLogTarget));
}

TEST(Enigo, LayoutSourcesAreTriedInOrderAndTheFixedTableIsTheFallback) {
  Injector injector;
  injector.layouts->set(Source::CurrentKeyboard, nullptr);
  auto only_q =
      std::make_shared<FakeKeyboardLayout>("test.q", std::map<uint16_t, std::u16string>{{77, u"q"}});
  // CurrentKeyboard is null and CurrentLayout was not set, so the lookup has to reach this third
  // source.
  injector.layouts->set(Source::CurrentAsciiCapableLayout, only_q);
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'q')), 77);
  // 'w' is missing from that layout, and a character its map lacks goes to the ANSI table.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'w')), 13);
  injector.layouts->set(Source::CurrentAsciiCapableLayout, nullptr);
  // With no source left, 'q' goes from 77 back to 12: the map stored for test.q is not consulted
  // without its layout.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'q')), 12);
  // A source without a usable identifier is not cached.
  injector.layouts->set(Source::CurrentLayout,
                        std::make_shared<FakeKeyboardLayout>(std::string(256, 'x'),
                                                             std::map<uint16_t, std::u16string>{{77, u"q"}}));
  // The layout itself would give 77. Getting 12 shows that an identifier of 256 characters rules
  // the layout out altogether, not just from the cache.
  EXPECT_EQ(injector.posted_code(Key::of_layout(U'q')), 12);
  EXPECT_EQ(injector.enigo.layout_maps().count(std::string(256, 'x')), 0u);
}

TEST(Enigo, ErrorsAreThrottledAndCounted) {
  log::CaptureSink log;
  Injector injector;
  // The clock stands still for these ten calls, so the first is logged and the other nine are only
  // counted.
  for (int i = 0; i < 10; ++i) injector.enigo.key_up(Key::named(K::Pause));
  // Five seconds on, the gate lets the next error through; its (x10) is the nine held back plus
  // this one.
  injector.now += std::chrono::seconds(5);
  injector.enigo.key_up(Key::named(K::Pause));
  std::vector<std::string> errors;
  for (const auto& line : log.lines())
    if (line.level == log::Level::Error) errors.push_back(line.message);
  EXPECT_EQ(errors, (std::vector<std::string>{"Cannot map macOS Enigo key-up to a keycode",
                                              "Cannot map macOS Enigo key-up to a keycode (x10)"}));
  // Only the log is throttled: each of the eleven calls still posts its event, with kNoKeycode.
  EXPECT_EQ(injector.poster->posted().size(), 11u);
}

TEST(Enigo, NothingIsPostedWithoutASourceOrAnEvent) {
  log::CaptureSink log;
  auto poster = std::make_shared<FakeEventPoster>();
  poster->source_fails = true;
  poster->double_click_seconds.reset();
  Enigo without_source(EnigoPlatform{poster, std::make_shared<FakeKeyboardLayouts>()});
  EXPECT_EQ(without_source.double_click_interval(), 500u);
  without_source.key_up(Key::named(K::Shift));
  EXPECT_TRUE(log.contains("Failed to inject macOS Enigo key-up: event source is not initialized"));

  // The first injector was made while no source could be had, so the second failure gets an
  // injector of its own.
  poster->source_fails = false;
  poster->creation_fails = true;
  Enigo failing_events(EnigoPlatform{poster, std::make_shared<FakeKeyboardLayouts>()});
  // Shift has a code and the source now succeeds, which leaves the failed creation as the reason
  // nothing is posted.
  failing_events.key_up(Key::named(K::Shift));
  EXPECT_TRUE(log.contains("Failed to inject macOS Enigo key-up: could not create keyboard event"));
  EXPECT_TRUE(poster->posted().empty());
}

// Puts fakes behind the process-wide injector and main queue. GoogleTest makes a new fixture for
// each test, so poster, layouts and queue start fresh, and the thread that makes the fixture
// counts as the fake's main thread.
class HeldKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_enigo_platform(EnigoPlatform{poster, layouts});
    layouts->set(Source::CurrentKeyboard, us_layout());
    install_main_queue(queue);
  }
  // Held keys outlive the fixture, so leftovers are released here while this test's queue is still
  // installed. run_due() then runs what the release queued, and only after that is the queue taken
  // away.
  void TearDown() override {
    release_held_keys(true);
    queue->run_due();
    install_main_queue(nullptr);
  }
  std::vector<uint16_t> posted_codes() {
    std::vector<uint16_t> codes;
    for (const auto& event : poster->posted()) codes.push_back(event.keycode);
    // Sorted so that the tests do not depend on the order in which keys are released.
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeKeyboardLayouts> layouts = std::make_shared<FakeKeyboardLayouts>();
  std::shared_ptr<FakeMainQueue> queue = std::make_shared<FakeMainQueue>();
};

TEST_F(HeldKeysTest, KeysHeldSixMinutesAreReleasedFromTheMainQueue) {
  log::CaptureSink log;
  const auto t0 = UptimeClock::now();
  // 45 is Alt, 10096 is 'a' and 5 is Delete. At t0 + 6 min Alt has been held for 6 minutes, 'a'
  // for 5, and Delete for less than nothing, so Alt alone has reached the limit.
  record_key_state(HeldKey{uint64_t{45}}, true, t0);
  record_key_state(HeldKey{uint64_t{10096}}, true, t0 + std::chrono::minutes(1));
  record_key_state(HeldKey{uint64_t{5}}, true,
                   t0 + std::chrono::hours(1));  // pressed "later": never timed out
  release_held_keys(false, t0 + std::chrono::minutes(6) - std::chrono::milliseconds(1));
  EXPECT_EQ(queue->pending(), 0u);
  release_held_keys(false, t0 + std::chrono::minutes(6));
  // Alt is off the count as soon as its release is queued, before the key-up is posted.
  EXPECT_EQ(held_key_count(), 2u);
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_TRUE(poster->posted().empty());  // released only when the main queue runs
  queue->run_due();
  EXPECT_EQ(posted_codes(), std::vector<uint16_t>{58});
  EXPECT_TRUE(log.contains("Fixed Alt timeout", kInputServiceLogTarget));
  // Released keys are pressed again by refreshing their time.
  record_key_state(HeldKey{uint64_t{10096}}, true, t0 + std::chrono::minutes(7));
  // Counted from the refreshed press, 'a' has been held for 1 minute; from its first press it
  // would be 7, past the limit.
  release_held_keys(false, t0 + std::chrono::minutes(8));
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(HeldKeysTest, ReleaseAtExitPostsEveryKeyUpBeforeReturningAndRunsOnce) {
  log::CaptureSink log;
  record_key_state(HeldKey{uint64_t{45}}, true);
  record_key_state(HeldKey{uint64_t{10096}}, true);
  record_key_state(HeldKey{uint64_t{76}}, true);  // a number without a key releases nothing
  // The raw key does not reach the fake poster: it leads to the "virtual input is not initialized"
  // error checked below.
  record_key_state(HeldKey{RawKey{1, 12}}, true);
  release_keys_at_exit();
  // Posted before returning, with nothing left behind on the main queue.
  EXPECT_EQ(posted_codes(), (std::vector<uint16_t>{0, 58}));
  // No other thread drains the fake queue here, so work that was merely queued would still show up
  // as pending.
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(held_key_count(), 0u);
  EXPECT_TRUE(log.contains("Failed to inject macOS key-up: virtual input is not initialized",
                           kInputServiceLogTarget));
  EXPECT_TRUE(log.contains("Fixed Layout('a') timeout", kInputServiceLogTarget));

  record_key_state(HeldKey{uint64_t{29}}, true);
  log.clear();
  // The second call leaves Shift (number 29) held and writes nothing to the log; TearDown releases
  // it.
  release_keys_at_exit();
  EXPECT_EQ(held_key_count(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace enigo::macos
