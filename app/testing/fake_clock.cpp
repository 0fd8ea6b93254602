/*
 * Simulates time with one-shot timers that fire only inside advance. The caller's Timer holds the
 * entry while the clock keeps just a weak reference, so a timer whose last owner lets go vanishes
 * unfired. Firing and the pending queries both go through live, which also prunes the list.
 */
#include "testing/fake_clock.h"

#include <algorithm>

namespace app::models {

struct FakeClock::Shared {
  struct Entry : Timer::State {
    qint64 due = 0;
    std::uint64_t order = 0;
    std::function<void()> fire;
    bool waiting = true;
    void cancel() override { waiting = false; }
    bool active() const override { return waiting; }
  };
  QDateTime now;
  std::uint64_t nextOrder = 0;
  std::vector<std::weak_ptr<Entry>> entries;

  std::vector<std::shared_ptr<Entry>> live() {
    std::vector<std::shared_ptr<Entry>> out;
    std::erase_if(entries, [&](const std::weak_ptr<Entry>& w) {
      auto e = w.lock();
      if (!e || !e->waiting) return true;
      out.push_back(e);
      return false;
    });
    // The creation number breaks ties, so timers due at the same millisecond fire in the order
    // they were made.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a->due != b->due ? a->due < b->due : a->order < b->order;
    });
    return out;
  }
};

FakeClock::FakeClock(QDateTime start) : m_shared(std::make_shared<Shared>()) {
  m_shared->now = std::move(start);
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
  return m_shared->now;
}

Timer FakeClock::oneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto entry = std::make_shared<Shared::Entry>();
  entry->due = m_shared->now.toMSecsSinceEpoch() + delay.count();
  entry->order = m_shared->nextOrder++;
  entry->fire = std::move(fire);
  m_shared->entries.push_back(entry);
  return Timer(entry);
}

void FakeClock::advance(std::chrono::milliseconds by) {
  const qint64 end = m_shared->now.toMSecsSinceEpoch() + by.count();
  for (;;) {
    // Taken afresh each round because a callback may start or cancel timers: advancing 250 ms over
    // one that re-arms itself for 100 ms fires it at 100 and 200, leaving 50 ms pending.
    auto live = m_shared->live();
    if (live.empty() || live.front()->due > end) break;
    auto next = live.front();
    // With a negative delay the due time is already past; the max keeps the clock from stepping
    // back.
    m_shared->now = QDateTime::fromMSecsSinceEpoch(std::max(next->due, m_shared->now.toMSecsSinceEpoch()));
    // Cleared before the call, or the next round would pick this entry again.
    next->waiting = false;
    // Keeps the timer's callback alive while it runs, even if it drops its handle.
    auto fire = next->fire;
    fire();
  }
  m_shared->now = QDateTime::fromMSecsSinceEpoch(end);
}

int FakeClock::pending() const {
  return static_cast<int>(m_shared->live().size());
}

std::vector<std::chrono::milliseconds> FakeClock::pendingDelays() const {
  std::vector<std::chrono::milliseconds> out;
  const qint64 now = m_shared->now.toMSecsSinceEpoch();
  for (const auto& e : m_shared->live()) out.emplace_back(e->due - now);
  return out;
}

}  // namespace app::models
