#include "models/clock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace app::models {

namespace {

class QtTimerState : public Timer::State {
 public:
  QtTimerState(std::chrono::milliseconds delay, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, [fire = std::move(fire)] { fire(); });
    timer_->start(delay);
  }
  ~QtTimerState() override {
    // Deleted later, so stopped now: a timer whose last handle went must not fire.
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
  }
  void cancel() override {
    if (timer_) timer_->stop();
  }
  bool active() const override { return timer_ && timer_->isActive(); }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

Timer SystemClock::oneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  return Timer(std::make_shared<QtTimerState>(delay, std::move(fire)));
}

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
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a->due != b->due ? a->due < b->due : a->order < b->order;
    });
    return out;
  }
};

FakeClock::FakeClock(QDateTime start) : shared_(std::make_shared<Shared>()) {
  shared_->now = std::move(start);
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
  return shared_->now;
}

Timer FakeClock::oneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto entry = std::make_shared<Shared::Entry>();
  entry->due = shared_->now.toMSecsSinceEpoch() + delay.count();
  entry->order = shared_->nextOrder++;
  entry->fire = std::move(fire);
  shared_->entries.push_back(entry);
  return Timer(entry);
}

void FakeClock::advance(std::chrono::milliseconds by) {
  const qint64 end = shared_->now.toMSecsSinceEpoch() + by.count();
  for (;;) {
    auto live = shared_->live();
    if (live.empty() || live.front()->due > end) break;
    auto next = live.front();
    shared_->now = QDateTime::fromMSecsSinceEpoch(std::max(next->due, shared_->now.toMSecsSinceEpoch()));
    next->waiting = false;
    // Keeps the timer's callback alive while it runs, even if it drops its handle.
    auto fire = next->fire;
    fire();
  }
  shared_->now = QDateTime::fromMSecsSinceEpoch(end);
}

int FakeClock::pending() const {
  return static_cast<int>(shared_->live().size());
}

std::vector<std::chrono::milliseconds> FakeClock::pendingDelays() const {
  std::vector<std::chrono::milliseconds> out;
  const qint64 now = shared_->now.toMSecsSinceEpoch();
  for (const auto& e : shared_->live()) out.emplace_back(e->due - now);
  return out;
}

}  // namespace app::models
