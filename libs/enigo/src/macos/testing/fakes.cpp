/*
 * Stands in for the system behind the injector and the main queue, so that a test decides what
 * fails, what a key types and when queued work runs. The poster records events instead of sending
 * them, and the layouts answer from maps, with a dead key that carries state from one translate()
 * call to the next. Queued work waits in a list until run_due() or advance() takes it out through
 * take_due() and runs it. The queue's mutex is released while work runs, so that work can queue
 * more.
 */
#include <enigo/macos/testing/fakes.h>

#include <algorithm>
#include <future>

#include <enigo/macos/keys.h>

namespace enigo::macos {

bool FakeEventPoster::create_source() {
  return !source_fails;
}

std::optional<KeyEvent> FakeEventPoster::create_keyboard_event(uint16_t keycode, bool down) {
  if (creation_fails) return std::nullopt;
  return KeyEvent{keycode, down, kCreatedFlags, 0};
}

void FakeEventPoster::post(const KeyEvent& event) {
  std::lock_guard lock(mutex_);
  posted_.push_back(event);
}

std::vector<KeyEvent> FakeEventPoster::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void FakeEventPoster::clear() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

std::u16string FakeKeyboardLayout::translate(uint16_t keycode, uint32_t& dead_state) const {
  if (dead_key_ && keycode == dead_key_->keycode) {
    // The dead key pressed twice gives the bare accent: code 33 returns nothing the first time and
    // '^' the second.
    if (dead_state == 0) {
      dead_state = 1;
      return {};
    }
    dead_state = 0;
    return std::u16string(1, dead_key_->accent);
  }
  auto key = keys_.find(keycode);
  // A code without units leaves a pending accent in place for the next code.
  if (key == keys_.end()) return {};
  if (dead_state != 0 && dead_key_) {
    dead_state = 0;
    const std::u16string& units = key->second;
    // With '^' pending, 'i' gives 'î', while 'x', which has no combined form, gives "^x".
    if (units.size() == 1) {
      if (auto combined = dead_key_->combined.find(units[0]); combined != dead_key_->combined.end())
        return std::u16string(1, combined->second);
    }
    return std::u16string(1, dead_key_->accent) + units;
  }
  return key->second;
}

std::shared_ptr<const FakeKeyboardLayout> us_layout() {
  return std::make_shared<FakeKeyboardLayout>("com.apple.keylayout.US", us_layout_units());
}

std::shared_ptr<const FakeKeyboardLayout> dead_key_layout() {
  auto keys = us_layout_units();
  keys.erase(33);
  FakeKeyboardLayout::DeadKey circumflex{
      33, u'^', {{u'a', u'â'}, {u'e', u'ê'}, {u'i', u'î'}, {u'o', u'ô'}, {u'u', u'û'}}};
  return std::make_shared<FakeKeyboardLayout>("com.example.keylayout.DeadCircumflex", std::move(keys),
                                              std::move(circumflex));
}

std::shared_ptr<const KeyboardLayout> FakeKeyboardLayouts::layout(Source source) {
  std::lock_guard lock(mutex_);
  auto found = layouts_.find(source);
  return found == layouts_.end() ? nullptr : found->second;
}

void FakeKeyboardLayouts::set(Source source, std::shared_ptr<const KeyboardLayout> layout) {
  std::lock_guard lock(mutex_);
  layouts_[source] = std::move(layout);
}

FakeMainQueue::FakeMainQueue() : main_(std::this_thread::get_id()) {}

bool FakeMainQueue::is_main_thread() const {
  return std::this_thread::get_id() == main_;
}

void FakeMainQueue::push(uint64_t delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{now_ + delay, next_order_++, std::move(work)});
  }
  changed_.notify_all();
}

void FakeMainQueue::async(std::function<void()> work) {
  push(0, std::move(work));
}

void FakeMainQueue::after(std::chrono::milliseconds delay, std::function<void()> work) {
  push(static_cast<uint64_t>(delay.count()), std::move(work));
}

void FakeMainQueue::sync(const std::function<void()>& work) {
  if (is_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  push(0, [&] {
    work();
    done.set_value();
  });
  // Blocks until another thread, normally the test's, drains the queue.
  finished.wait();
}

std::optional<FakeMainQueue::Item> FakeMainQueue::take_due(uint64_t time) {
  std::lock_guard lock(mutex_);
  auto earliest = items_.end();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->due > time) continue;
    // Equal due times fall back to the order of arrival.
    if (earliest == items_.end() || std::tie(it->due, it->order) < std::tie(earliest->due, earliest->order))
      earliest = it;
  }
  if (earliest == items_.end()) return std::nullopt;
  Item item = std::move(*earliest);
  items_.erase(earliest);
  // Work sees its own due time on the clock, so a delay it asks for counts from there; an overdue
  // item does not turn the clock back.
  now_ = std::max(now_, item.due);
  return item;
}

size_t FakeMainQueue::run_due() {
  size_t ran = 0;
  while (auto item = take_due(now_ms())) {
    item->work();
    ++ran;
  }
  return ran;
}

size_t FakeMainQueue::advance(std::chrono::milliseconds delay) {
  const uint64_t target = now_ms() + static_cast<uint64_t>(delay.count());
  size_t ran = 0;
  // From clock 0, advance(100ms) with an item due at 30 that asks for another 20 later runs both,
  // at 30 and at 50.
  while (auto item = take_due(target)) {
    item->work();
    ++ran;
  }
  std::lock_guard lock(mutex_);
  // The last item may fall due before the target, so the rest of the time passes here.
  now_ = std::max(now_, target);
  return ran;
}

void FakeMainQueue::pass_time(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  now_ += static_cast<uint64_t>(delay.count());
}

size_t FakeMainQueue::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

bool FakeMainQueue::wait_for_pending(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return items_.size() >= n; });
}

uint64_t FakeMainQueue::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_;
}

}  // namespace enigo::macos
