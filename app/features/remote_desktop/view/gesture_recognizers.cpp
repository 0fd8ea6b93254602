/*
 * Turns pointer events into taps, long presses, double taps, pans, pinches and tap-then-drag by
 * letting recognizers compete for a pointer in its arena. A down is offered to the recognizers
 * that allow it; they join the arena and the pointer's route, and the arena closes once the down
 * has gone round. Later events follow the route, and an up or cancel sweeps the arena. Claims and
 * withdrawals are answered through acceptGesture and rejectGesture, often within the same call, so
 * lists, trackers and entries are copied or moved out before resolving.
 */
#include "features/remote_desktop/view/gesture_recognizers.h"

#include <QDebug>
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <exception>

#include "features/remote_desktop/log.h"

namespace app::desktop::widgets {

namespace {

using std::chrono::milliseconds;
using Type = GesturePointerEvent::Type;

// The fingers' centre has to travel twice the touch slop before a drag is claimed, while a change
// in their spread needs the slop just once.
constexpr double kPanSlop = 2 * kTouchSlop;
constexpr double kScaleSlop = kTouchSlop;
// Used twice: as the quiet time before a debounced gesture starts, and as the time the last kind
// of gesture is remembered after it ends.
constexpr milliseconds kDebounce{200};

double distance(QPointF a, QPointF b) {
  return QLineF(a, b).length();
}

void debug(const char* line) {
  qCDebug(lcRemoteDesktop).noquote() << line;
}

}  // namespace

// ---- arena -------------------------------------------------------------------

GestureArena::Entry GestureArena::add(int pointer, GestureArenaMember* member) {
  // The first member creates the arena. Members stay in the order they joined, and sweep depends
  // on that order when it picks the front one.
  m_arenas[pointer].members.push_back(member);
  return Entry{this, pointer, member};
}

// Ends the joining phase. A lone member wins at once, an empty arena is dropped, and a claim
// recorded while the arena was open is carried out now. With several members and no claim, the
// arena stays undecided.
void GestureArena::close(int pointer) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  it->second.open = false;
  tryToResolve(pointer);
}

// Forces a decision after the pointer has gone: the member that joined first wins and the others
// lose. A held arena just notes the request, and release carries it out later.
void GestureArena::sweep(int pointer) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  if (it->second.held) {
    it->second.pendingSweep = true;
    return;
  }
  // Copied, and the arena erased, before the callbacks run: a member may resolve the same pointer
  // again from inside its callback, and then finds no arena and returns.
  const std::vector<GestureArenaMember*> members = it->second.members;
  m_arenas.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (std::size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

// A hold puts off the sweep alone. An explicit claim, or withdrawals that leave one member, still
// decide a held arena.
void GestureArena::hold(int pointer) {
  auto it = m_arenas.find(pointer);
  if (it != m_arenas.end()) it->second.held = true;
}

void GestureArena::release(int pointer) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  it->second.held = false;
  if (it->second.pendingSweep) sweep(pointer);
}

// A withdrawal takes effect immediately. A claim on an open arena is merely recorded, and the
// first one is kept until close; on a closed arena it wins at once. Calls for an arena that is
// already decided do nothing, so recognizers may resolve an old entry again.
void GestureArena::resolve(int pointer, GestureArenaMember* member, bool accepted) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  State& state = it->second;
  auto at = std::find(state.members.begin(), state.members.end(), member);
  if (at == state.members.end()) return;
  if (!accepted) {
    state.members.erase(at);
    member->rejectGesture(pointer);
    // The rejected member's callback may have settled this arena already, so it is looked up again
    // instead of going through the earlier reference.
    if (!m_arenas.count(pointer)) return;
    if (!m_arenas[pointer].open) tryToResolve(pointer);
    return;
  }
  if (state.open) {
    if (!state.eagerWinner) state.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

// Decides when the situation leaves no choice. With members A and B, a withdrawal by A leaves B
// alone and B wins on the spot; with A, B and C and no recorded claim, nothing happens yet.
void GestureArena::tryToResolve(int pointer) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  State& state = it->second;
  if (state.members.size() == 1) {
    GestureArenaMember* winner = state.members.front();
    m_arenas.erase(it);
    winner->acceptGesture(pointer);
  } else if (state.members.empty()) {
    m_arenas.erase(it);
  } else if (state.eagerWinner) {
    resolveInFavorOf(pointer, state.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* winner) {
  auto it = m_arenas.find(pointer);
  if (it == m_arenas.end()) return;
  const std::vector<GestureArenaMember*> members = it->second.members;
  m_arenas.erase(it);
  // The losers hear first, so their cancel callbacks have run before the winner starts its
  // gesture.
  for (GestureArenaMember* m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

// Removes a recognizer that is being destroyed, without calling it back. The arena is not resolved
// again here; a member left alone waits for the close, the sweep or another withdrawal.
void GestureArena::forget(GestureArenaMember* member) {
  for (auto& [pointer, state] : m_arenas) {
    std::erase(state.members, member);
    if (state.eagerWinner == member) state.eagerWinner = nullptr;
  }
}

// ---- recognizer base ---------------------------------------------------------

GestureRecognizer::~GestureRecognizer() {
  // The shared context holds raw pointers to this recognizer in its routes and its arenas, and
  // both have to drop them before the object is gone.
  for (auto& [pointer, list] : m_gc.routes) std::erase(list, this);
  m_gc.arena.forget(this);
}

bool GestureRecognizer::isPointerAllowed(const GesturePointerEvent&) const {
  return true;
}

void GestureRecognizer::startTrackingPointer(int pointer) {
  // A pointer already tracked is not routed a second time, which would deliver its events twice.
  if (!m_tracked.insert(pointer).second) return;
  m_gc.routes[pointer].push_back(this);
}

void GestureRecognizer::stopTrackingPointer(int pointer) {
  // A repeated stop returns here, so the last-pointer hook runs once for the removal that really
  // emptied the set.
  if (!m_tracked.erase(pointer)) return;
  std::erase(m_gc.routes[pointer], this);
  if (m_tracked.empty()) didStopTrackingLastPointer(pointer);
}

bool GestureRecognizer::isTracking(int pointer) const {
  return m_tracked.count(pointer) > 0;
}

GestureArena::Entry GestureRecognizer::addToArena(int pointer) {
  return m_gc.arena.add(pointer, this);
}

// The order matters. On a down the recognizers join first, then receive that same down through the
// route, and then the arena closes. On an up or cancel the handlers run before the sweep, which is
// their last chance to claim, withdraw or hold.
void GestureDispatcher::dispatch(const GesturePointerEvent& event) {
  if (event.type == Type::down)
    for (GestureRecognizer* r : m_recognizers)
      if (r->isPointerAllowed(event)) r->addAllowedPointer(event);
  // A recognizer may stop tracking, or start, while the event goes round.
  const std::vector<GestureRecognizer*> routes = m_gc.routes[event.pointer];
  for (GestureRecognizer* r : routes) {
    // A recognizer removed by an earlier handler in this round is skipped; one added during the
    // round is not in the copy and waits for the next event.
    const auto& now = m_gc.routes[event.pointer];
    if (std::find(now.begin(), now.end(), r) != now.end()) r->handleEvent(event);
  }
  if (event.type == Type::down) m_gc.arena.close(event.pointer);
  if (event.type == Type::up || event.type == Type::cancel) {
    m_gc.arena.sweep(event.pointer);
    if (m_gc.routes[event.pointer].empty()) m_gc.routes.erase(event.pointer);
  }
}

// ---- one pointer with a deadline ---------------------------------------------

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureContext& context,
                                                                 std::optional<milliseconds> deadline,
                                                                 std::optional<double> preAcceptSlop,
                                                                 std::optional<double> postAcceptSlop)
    : GestureRecognizer(context),
      m_deadline(deadline),
      m_preAcceptSlop(preAcceptSlop),
      m_postAcceptSlop(postAcceptSlop) {}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  startTrackingPointer(down.pointer);
  m_entries[down.pointer] = addToArena(down.pointer);
  // Further pointers are tracked and entered in their arenas too, but the one that arrived in the
  // ready state stays the primary and owns the deadline timer.
  if (m_state != State::ready) return;
  m_state = State::possible;
  m_primaryPointer = down.pointer;
  m_initial = down;
  if (m_deadline) {
    m_timer = m_gc.clock.oneShot(*m_deadline, [this] { didExceedDeadline(); });
  }
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  if (m_state == State::possible && event.pointer == m_primaryPointer) {
    const double moved = distance(event.position, m_initial.position);
    // The slop that applies depends on whether the arena is already won, and a missing value means
    // no limit. Long press passes none for the time after acceptance, so an accepted press can be
    // dragged as far as the user likes.
    const bool pre = !m_accepted && m_preAcceptSlop && moved > *m_preAcceptSlop;
    const bool post = m_accepted && m_postAcceptSlop && moved > *m_postAcceptSlop;
    if (event.type == Type::move && (pre || post)) {
      resolve(false);
      stopTrackingPointer(*m_primaryPointer);
    } else {
      handlePrimaryPointer(event);
    }
  }
  // Comes after the handler because stopping the last pointer sets the state back to ready, and
  // the handler still needs the old state.
  if (event.type == Type::up || event.type == Type::cancel) stopTrackingPointer(event.pointer);
}

// The return to ready waits for the last tracked pointer. A gesture that became defunct therefore
// ignores events while another finger is still tracked.
void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
  stopTimer();
  m_state = State::ready;
  m_accepted = false;
}

void PrimaryPointerGestureRecognizer::resolve(bool accepted) {
  if (!accepted) stopTimer();
  // Moved out first, since resolving can call rejectGesture, which erases from m_entries while the
  // loop would be walking it.
  auto entries = std::move(m_entries);
  m_entries.clear();
  for (auto& [pointer, entry] : entries) entry.resolve(accepted);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (pointer == m_primaryPointer) {
    stopTimer();
    m_accepted = true;
  }
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  m_entries.erase(pointer);
  if (pointer == m_primaryPointer && m_state == State::possible) {
    stopTimer();
    m_state = State::defunct;
  }
}

void PrimaryPointerGestureRecognizer::stopTimer() {
  m_timer.cancel();
}

void PrimaryPointerGestureRecognizer::dispose() {
  resolve(false);
  stopTimer();
}

// ---- tap ---------------------------------------------------------------------

TapGestureRecognizer::TapGestureRecognizer(GestureContext& context, milliseconds deadline)
    : PrimaryPointerGestureRecognizer(context, deadline, kTouchSlop, kTouchSlop) {}

bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  // The primary button must be the sole one pressed. With no callback set the recognizer stays out
  // of the arena, where it could otherwise win and keep the pointer from others.
  if (down.buttons != kPrimaryButton) return false;
  return onTapDown || onTapUp || onTap || onTapCancel;
}

void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (m_state == State::ready) {
    // Both set means the previous tap was lifted but its arena is still undecided; it is forgotten
    // in favour of the new one.
    if (m_down && m_up) reset();
    m_down = down;
  }
  // After a rejection while the pointer is down, further pointers are ignored.
  if (!m_down) return;
  PrimaryPointerGestureRecognizer::addAllowedPointer(down);
  // A tap is one finger: a second one makes it something else.
  if (m_state == State::possible && down.pointer != m_primaryPointer) {
    // The withdrawal covers both fingers' arenas. Ending the tracking of both then lets the
    // recognizer become ready without waiting for them to lift.
    const int primary = *m_primaryPointer;
    resolve(false);
    stopTrackingPointer(down.pointer);
    stopTrackingPointer(primary);
  }
}

void TapGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  if (event.type == Type::up) {
    m_up = event;
    checkUp();
  } else if (event.type == Type::cancel) {
    resolve(false);
    // If the withdrawal above reached rejectGesture, that has already reported the cancel and
    // cleared the flag, so it is not reported twice. If the arena was won earlier, the withdrawal
    // does nothing and the report is made here.
    if (m_sentTapDown && onTapCancel) onTapCancel();
    reset();
  } else if (m_down && event.buttons != m_down->buttons) {
    resolve(false);
    stopTrackingPointer(*m_primaryPointer);
  }
}

void TapGestureRecognizer::didExceedDeadline() {
  checkDown();
}

// A quick tap can be lifted before both the deadline and the decision. Winning then reports the
// down first and the stored up straight after it. With a double-tap recognizer holding the arena,
// for instance, both callbacks come when that one gives up.
void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (pointer != m_primaryPointer) return;
  checkDown();
  m_wonArena = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer != m_primaryPointer) return;
  if (m_sentTapDown && onTapCancel) onTapCancel();
  reset();
}

// Reached from the deadline and from winning, whichever is first; the flag keeps the down from
// being reported twice for one tap.
void TapGestureRecognizer::checkDown() {
  if (m_sentTapDown || !m_down) return;
  m_sentTapDown = true;
  if (onTapDown) onTapDown({m_down->position, m_down->localPosition, m_down->kind});
}

// Needs the won arena and the up, in either order, which is why both the up handler and
// acceptGesture call it.
void TapGestureRecognizer::checkUp() {
  if (!m_wonArena || !m_up) return;
  const GesturePointerEvent up = *m_up;
  // The state is cleared before the callbacks, so they run with this tap already finished.
  reset();
  if (onTapUp) onTapUp({up.position, up.localPosition, up.kind});
  if (onTap) onTap();
}

void TapGestureRecognizer::reset() {
  m_sentTapDown = false;
  m_wonArena = false;
  m_up.reset();
  m_down.reset();
}

// ---- long press --------------------------------------------------------------

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureContext& context, milliseconds duration)
    : PrimaryPointerGestureRecognizer(context, duration, kTouchSlop, std::nullopt) {}

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (down.buttons != kPrimaryButton) return false;
  return onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp;
}

void LongPressGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  // Cleared for the first pointer alone; a second finger landing during an accepted press must not
  // end it.
  if (m_state == State::ready) m_longPressAccepted = false;
  PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void LongPressGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& event) {
  switch (event.type) {
    case Type::down:
      if (onLongPressDown) onLongPressDown({event.position, event.localPosition, event.kind});
      break;
    case Type::move:
      if (event.buttons != m_initial.buttons) {
        // A change of buttons ends the attempt: it withdraws from arenas still undecided and stops
        // following the pointer.
        resolve(false);
        stopTrackingPointer(*m_primaryPointer);
      } else if (m_longPressAccepted && onLongPressMoveUpdate) {
        onLongPressMoveUpdate({event.position, event.localPosition});
      }
      break;
    case Type::up:
      if (m_longPressAccepted) {
        m_longPressAccepted = false;
        if (onLongPressUp) onLongPressUp();
      } else {
        // Lifted too early for a long press; withdrawing lets the remaining recognizers settle the
        // pointer between them.
        resolve(false);
      }
      break;
    case Type::cancel:
      resolve(false);
      break;
  }
}

// Claims the arena. If the claim wins, acceptGesture runs within this call and reports the long
// press.
void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(true);
}

void LongPressGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (pointer != m_primaryPointer || m_longPressAccepted) return;
  m_longPressAccepted = true;
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer == m_primaryPointer) m_longPressAccepted = false;
}

// ---- trackers of the two-touch recognizers ------------------------------------

bool TapTracker::isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const {
  return distance(event.position, initialPosition) <= tolerance;
}

namespace {

// Trackers are passed by value, and the copies share one elapsed flag, so the countdown reaches
// them all. It holds the flag weakly: once the last copy is gone, a late timer finds nothing to
// set.
TapTracker makeTracker(const GesturePointerEvent& down, GestureArena::Entry entry, models::Clock& clock) {
  TapTracker t;
  t.pointer = down.pointer;
  t.entry = entry;
  t.initialPosition = down.position;
  t.initialButtons = down.buttons;
  std::weak_ptr<bool> flag = t.minTimeElapsed;
  t.countdown = clock.oneShot(kDoubleTapMinTime, [flag] {
    if (auto f = flag.lock()) *f = true;
  });
  return t;
}

}  // namespace

// ---- double tap --------------------------------------------------------------

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() {
  // The timer's callback uses this object, so it must not outlive it.
  m_doubleTapTimer.cancel();
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  // The button test covers the first touch alone; a second touch is compared with the first one's
  // buttons in addAllowedPointer.
  if (!m_firstTap && (down.buttons != kPrimaryButton || !(onDoubleTapDown || onDoubleTap))) return false;
  return true;
}

// A second touch too far from the first is ignored and the first tap keeps waiting. One that comes
// too soon, or with other buttons, drops the first tap and is itself tracked as a new first touch.
void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (m_firstTap) {
    if (!m_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!*m_firstTap->minTimeElapsed || !m_firstTap->hasSameButton(down)) {
      reset();
      trackTap(down);
      return;
    }
    if (onDoubleTapDown) onDoubleTapDown({down.position, down.localPosition, down.kind});
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // The timeout covers the gap between the first lift and the second touch; once the second finger
  // is down it no longer runs.
  stopDoubleTapTimer();
  TapTracker tracker = makeTracker(down, addToArena(down.pointer), m_gc.clock);
  tracker.tracking = true;
  startTrackingPointer(down.pointer);
  m_trackers[down.pointer] = tracker;
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = m_trackers.find(event.pointer);
  if (it == m_trackers.end()) return;
  TapTracker tracker = it->second;
  if (event.type == Type::up) {
    if (!m_firstTap)
      registerFirstTap(tracker);
    else
      registerSecondTap(tracker);
  } else if (event.type == Type::move) {
    if (!tracker.isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
  } else if (event.type == Type::cancel) {
    reject(tracker);
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = m_trackers.find(pointer);
  if (it != m_trackers.end()) {
    reject(it->second);
    return;
  }
  if (m_firstTap && m_firstTap->pointer == pointer) reject(*m_firstTap);
}

// Takes the tracker by value because the argument may live in m_trackers or m_firstTap, both of
// which are cleared on the way. Erasing it before the withdrawal means that rejectGesture, called
// back from there, no longer finds it in the map. Losing the first tap, or the last finger tracked
// for a second one, ends the whole attempt.
void DoubleTapGestureRecognizer::reject(TapTracker tracker) {
  m_trackers.erase(tracker.pointer);
  tracker.entry.resolve(false);
  freezeTracker(tracker);
  if (!m_firstTap) return;
  if (tracker.pointer == m_firstTap->pointer)
    reset();
  else if (m_trackers.empty())
    reset();
}

void DoubleTapGestureRecognizer::reset() {
  stopDoubleTapTimer();
  if (m_firstTap) {
    TapTracker tracker = *m_firstTap;
    // Cleared before the rejection, so that reject does not come back here for the same tap.
    m_firstTap.reset();
    reject(tracker);
    // Released after the withdrawal: a sweep that was put off runs now, and this recognizer can no
    // longer be the one it picks.
    m_gc.arena.release(tracker.pointer);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(TapTracker tracker) {
  stopDoubleTapTimer();
  m_doubleTapTimer = m_gc.clock.oneShot(kDoubleTapTimeout, [this] { reset(); });
  // The up is still going round at this point, so the hold is in place before the dispatcher
  // sweeps. The sweep is then just noted, and a single tap cannot win by it while a second touch
  // is awaited.
  m_gc.arena.hold(tracker.pointer);
  freezeTracker(tracker);
  m_trackers.erase(tracker.pointer);
  // Runs before m_firstTap is set: reject then sees no first tap and drops the other fingers
  // without resetting the attempt.
  clearTrackers();
  m_firstTap = tracker;
}

// Claims the arenas of both touches, so single-tap recognizers lose the two together. The hold on
// the first arena does not stand in the way of a claim, and the closing reset finds those arenas
// already decided.
void DoubleTapGestureRecognizer::registerSecondTap(TapTracker tracker) {
  m_firstTap->entry.resolve(true);
  tracker.entry.resolve(true);
  freezeTracker(tracker);
  m_trackers.erase(tracker.pointer);
  if (onDoubleTap) onDoubleTap();
  reset();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  // Copied because reject erases from the map that would be walked.
  std::vector<TapTracker> left;
  for (auto& [pointer, t] : m_trackers) left.push_back(t);
  for (TapTracker& t : left) reject(t);
}

void DoubleTapGestureRecognizer::freezeTracker(TapTracker& tracker) {
  stopTrackingPointer(tracker.pointer);
  tracker.tracking = false;
}

void DoubleTapGestureRecognizer::stopDoubleTapTimer() {
  m_doubleTapTimer.cancel();
}

// ---- pan, pinch and three-finger drag ------------------------------------------

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& context)
    : GestureRecognizer(context) {
  debug("CustomTouchGestureRecognizer init");
}

CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() {
  m_debounce.cancel();
}

void CustomTouchGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  startTrackingPointer(down.pointer);
  m_entries[down.pointer] = addToArena(down.pointer);
  // A finger that joins a running gesture leaves the state alone; its new entry is claimed by the
  // next advance.
  if (m_scaleState == ScaleState::ready) {
    m_scaleState = ScaleState::possible;
    m_initialSpan = m_currentSpan = 0;
  }
}

// The focal point is the mean of the fingers and the span their mean distance from it. Fingers at
// (0,0) and (100,0) give the focal point (50,0) and span 50; moved to (0,0) and (200,0) they give
// span 100, which advance reports as scale 2. The first focal point after the last finger lifted
// has a delta of zero, having nothing to compare with.
void CustomTouchGestureRecognizer::updateFocal() {
  QPointF focal, local;
  for (const auto& [pointer, p] : m_positions) focal += p;
  for (const auto& [pointer, p] : m_localPositions) local += p;
  const double n = static_cast<double>(m_positions.size());
  const QPointF previousLocal = m_localFocal;
  m_focal = n > 0 ? focal / n : QPointF();
  m_localFocal = n > 0 ? local / n : QPointF();
  m_focalDelta = m_hasFocal ? m_localFocal - previousLocal : QPointF();
  m_hasFocal = true;
  double total = 0;
  for (const auto& [pointer, p] : m_positions) total += distance(m_focal, p);
  m_currentSpan = n > 0 ? total / n : 0;
}

// Measures afresh from the fingers now down. A running gesture is ended with zero velocity and the
// new finger count, and stays accepted so that the next move can start again without another
// contest. Returning false keeps the caller from sending an update in the same event.
bool CustomTouchGestureRecognizer::reconfigure() {
  m_initialFocal = m_focal;
  m_initialSpan = m_currentSpan;
  if (m_scaleState == ScaleState::started) {
    onEnd({QPointF(), static_cast<int>(m_queue.size())});
    m_scaleState = ScaleState::accepted;
    return false;
  }
  return true;
}

// Carries the gesture from possible to started. Crossing a slop claims the arenas; if the claim
// wins, acceptGesture sets the started state inside the resolve call, and the same event already
// yields an update. In the accepted and started states the pending entries belong to fingers that
// joined later, and they are claimed without a slop test.
void CustomTouchGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (m_scaleState == ScaleState::ready) m_scaleState = ScaleState::possible;
  if (m_scaleState == ScaleState::possible) {
    const double spanDelta = std::abs(m_currentSpan - m_initialSpan);
    const double focalDelta = distance(m_focal, m_initialFocal);
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop) {
      auto entries = std::move(m_entries);
      m_entries.clear();
      for (auto& [pointer, entry] : entries) entry.resolve(true);
    }
  } else if (m_scaleState == ScaleState::accepted || m_scaleState == ScaleState::started) {
    auto entries = std::move(m_entries);
    m_entries.clear();
    for (auto& [pointer, entry] : entries) entry.resolve(true);
  }
  // A lift passes false here, so after fingers are removed the gesture waits for a move or a new
  // touch before it runs again.
  if (m_scaleState == ScaleState::accepted && shouldStartIfAccepted) m_scaleState = ScaleState::started;
  if (m_scaleState == ScaleState::started) {
    // A single finger has span 0, which gives scale 1 instead of a division by zero.
    const double scale = m_initialSpan > 0 ? m_currentSpan / m_initialSpan : 1.0;
    onUpdate({m_focal, m_localFocal, m_focalDelta, scale, static_cast<int>(m_queue.size())});
  }
}

void CustomTouchGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  bool changed = false, shouldStart = false;
  switch (event.type) {
    case Type::move:
      m_positions[event.pointer] = event.position;
      m_localPositions[event.pointer] = event.localPosition;
      shouldStart = true;
      break;
    case Type::down:
      m_positions[event.pointer] = event.position;
      m_localPositions[event.pointer] = event.localPosition;
      m_queue.push_back(event.pointer);
      changed = shouldStart = true;
      break;
    case Type::up:
    case Type::cancel:
      m_positions.erase(event.pointer);
      m_localPositions.erase(event.pointer);
      std::erase(m_queue, event.pointer);
      changed = true;
      break;
  }
  updateFocal();
  if (!changed || reconfigure()) advance(shouldStart);
  // Comes last because the hook for the last pointer clears the positions, the queue and the state
  // used above.
  if (event.type == Type::up || event.type == Type::cancel) stopTrackingPointer(event.pointer);
}

void CustomTouchGestureRecognizer::didStopTrackingLastPointer(int) {
  // A gesture that never began loses its arenas.
  if (m_scaleState == ScaleState::possible) {
    // Moved out first, as rejectGesture erases from m_entries while these are being resolved.
    auto entries = std::move(m_entries);
    m_entries.clear();
    for (auto& [p, entry] : entries) entry.resolve(false);
  }
  m_entries.clear();
  m_scaleState = ScaleState::ready;
  m_positions.clear();
  m_localPositions.clear();
  m_queue.clear();
  m_hasFocal = false;
}

// Winning one finger's arena is enough to start; wins for further fingers find the state already
// moved on.
void CustomTouchGestureRecognizer::acceptGesture(int) {
  if (m_scaleState == ScaleState::possible) m_scaleState = ScaleState::started;
}

// Takes the lost finger out of the focal point and the count, and forgets the kind of gesture. Of
// the kinds, the one-finger pan alone has a cancel callback.
void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  m_entries.erase(pointer);
  m_positions.erase(pointer);
  m_localPositions.erase(pointer);
  std::erase(m_queue, pointer);
  stopTrackingPointer(pointer);
  if (m_gestureState == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  m_gestureState = GestureState::none;
}

void CustomTouchGestureRecognizer::dispose() {
  m_debounce.cancel();
}

// One timer serves the delayed starts and the delayed forgetting, so arming it for one replaces
// the other.
void CustomTouchGestureRecognizer::startDebounce(std::function<void()> fire) {
  m_debounce.cancel();
  m_debounce = m_gc.clock.oneShot(kDebounce, std::move(fire));
}

// The finger count proposes a kind of gesture, but delivery goes by m_gestureState, which may lag
// behind. While a start is pending, updates still reach the earlier gesture's callback. Each
// update also cancels the timer, so a delayed start fires after 200 ms without updates, with the
// point of the last one.
void CustomTouchGestureRecognizer::onUpdate(const ScaleUpdateDetails& update) {
  m_debounce.cancel();
  switch (update.pointerCount) {
    case 1:
      if (m_gestureState != GestureState::oneFingerPan) oneFingerDebounce(update);
      break;
    case 2:
      if (m_gestureState != GestureState::twoFingerScale) twoFingerDebounce(update);
      break;
    case 3:
      if (m_gestureState != GestureState::threeFingerVerticalDrag) {
        // Three fingers take over at once, with no delay and no start callback.
        m_gestureState = GestureState::threeFingerVerticalDrag;
        debug("start threeFingerScale");
      }
      break;
    default:
      break;
  }
  const DragUpdateDetails drag{update.focalPointDelta, update.focalPoint, update.localFocalPoint};
  switch (m_gestureState) {
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag);
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(update);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag);
      break;
    case GestureState::none:
      break;
  }
}

void CustomTouchGestureRecognizer::oneFingerDebounce(const ScaleUpdateDetails& update) {
  const DragStartDetails start{update.focalPoint, update.localFocalPoint, std::nullopt};
  // A pan out of nothing starts immediately. After another kind of gesture it has to wait, because
  // one finger often remains for a moment when a pinch is being lifted.
  if (m_gestureState == GestureState::none) {
    m_gestureState = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(start);
    debug("start oneFingerPan");
    return;
  }
  startDebounce([this, start] {
    m_gestureState = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(start);
    debug("debounce start oneFingerPan");
  });
}

void CustomTouchGestureRecognizer::twoFingerDebounce(const ScaleUpdateDetails& update) {
  const ScaleStartDetails start{update.focalPoint, update.localFocalPoint, update.pointerCount};
  // Going down from three fingers waits in the same way. Coming from one finger or none, the pinch
  // starts right here.
  if (m_gestureState == GestureState::threeFingerVerticalDrag) {
    startDebounce([this, start] {
      m_gestureState = GestureState::twoFingerScale;
      if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
      debug("debounce start twoFingerScale");
    });
    return;
  }
  m_gestureState = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
  debug("start twoFingerScale");
}

// Also reached when a finger is added or lifted during a gesture, since reconfigure ends the
// running one each time.
void CustomTouchGestureRecognizer::onEnd(const ScaleEndDetails& end) {
  debug("ScaleGestureRecognizer onEnd");
  m_debounce.cancel();
  switch (m_gestureState) {
    case GestureState::twoFingerScale:
      debug("TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(end);
      break;
    case GestureState::oneFingerPan:
      debug("OneFingerState.pan onEnd");
      if (onOneFingerPanEnd) onOneFingerPanEnd({end.velocity});
      break;
    case GestureState::threeFingerVerticalDrag:
      debug("ThreeFingerState.vertical onEnd");
      break;
    case GestureState::none:
      break;
  }
  // The kind is forgotten after a delay, not at once. If a pinch loses one finger and the other
  // moves within 200 ms, the state is still twoFingerScale, so that move goes through the debounce
  // instead of starting a pan directly.
  startDebounce([this] { m_gestureState = GestureState::none; });
}

// ---- a tap, then a second touch held or dragged ---------------------------------

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  stopTimers();
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  if (!m_firstTap &&
      (down.buttons != kPrimaryButton || !(onHoldDragStart || onHoldDragUpdate || onHoldDragEnd)))
    return false;
  return true;
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  if (m_firstTap) {
    // A touch too far away is ignored while the first tap goes on waiting; one that is too soon or
    // has other buttons starts over as a first touch.
    if (!m_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!*m_firstTap->minTimeElapsed || !m_firstTap->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent& down) {
  // Stops the first tap's timeout, which must not fire while the second finger is down.
  stopTimers();
  TapTracker tracker = makeTracker(down, addToArena(down.pointer), m_gc.clock);
  tracker.tracking = true;
  m_trackers[down.pointer] = tracker;
  m_lastDown = down;
  startTrackingPointer(down.pointer);
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = m_trackers.find(event.pointer);
  const bool isSecond = m_secondTap && m_secondTap->pointer == event.pointer;
  if (it == m_trackers.end() && !isSecond) return;
  switch (event.type) {
    case Type::down:
      // This is the same down that addAllowedPointer has just tracked, so the second touch is
      // registered as soon as it lands.
      if (m_firstTap && !m_secondTap && it != m_trackers.end()) registerSecondTap(it->second);
      break;
    case Type::up:
      if (!m_firstTap && !m_secondTap) {
        if (it != m_trackers.end()) registerFirstTap(it->second);
      } else if (m_firstTap && !m_secondTap) {
        if (it != m_trackers.end()) reject(it->second);
      } else if (isSecond) {
        if (onHoldDragEnd) onHoldDragEnd({QPointF()});
        stopTrackingPointer(event.pointer);
        m_secondTap.reset();
        m_resolved = false;
      }
      break;
    case Type::move: {
      // The check at the top guarantees that a pointer without a tracker is the second tap, so the
      // dereference has a value.
      const TapTracker& t = it != m_trackers.end() ? it->second : *m_secondTap;
      if (t.isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (m_firstTap && m_firstTap->pointer == event.pointer) {
        reject(*m_firstTap);
      } else if (isSecond) {
        // Moving past the slop starts the drag without waiting for the hold timer.
        if (!m_resolved) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.delta, event.position, event.localPosition});
      }
      break;
    }
    case Type::cancel:
      if (it != m_trackers.end())
        reject(it->second);
      else if (isSecond)
        reject(*m_secondTap);
      break;
  }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(TapTracker tracker) {
  m_firstTapUpTimer.cancel();
  m_firstTapUpTimer = m_gc.clock.oneShot(kDoubleTapTimeout, [this] { reset(); });
  // Placed while the up is still being delivered, so the dispatcher's sweep is put off until the
  // tap is released.
  m_gc.arena.hold(tracker.pointer);
  stopTrackingPointer(tracker.pointer);
  tracker.tracking = false;
  m_trackers.erase(tracker.pointer);
  m_firstTap = tracker;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(TapTracker tracker) {
  if (m_firstTap) {
    m_firstTapUpTimer.cancel();
    stopTrackingPointer(m_firstTap->pointer);
    m_firstTap.reset();
  }
  m_secondTapDownTimer.cancel();
  // Holding the second touch still for this long starts the drag too, without movement.
  m_secondTapDownTimer = m_gc.clock.oneShot(kDoubleTapTimeout, [this] { resolve(); });
  m_gc.arena.hold(tracker.pointer);
  m_secondTap = tracker;
}

// Reached from the hold timer or from the first move past the slop. Cancelling the timer and
// setting the flag keep the other route from starting the drag again. The start details carry zero
// positions and just the kind of pointer.
void HoldTapMoveGestureRecognizer::resolve() {
  m_secondTapDownTimer.cancel();
  if (m_firstTap) m_firstTap->entry.resolve(true);
  if (m_secondTap) m_secondTap->entry.resolve(true);
  m_resolved = true;
  if (onHoldDragStart) onHoldDragStart({QPointF(), QPointF(), m_lastDown.kind});
}

void HoldTapMoveGestureRecognizer::reject(TapTracker tracker) {
  try {
    m_resolved = false;
    m_trackers.erase(tracker.pointer);
    tracker.entry.resolve(false);
    stopTrackingPointer(tracker.pointer);
    // Reset rejects the remaining trackers through this method; as a tracker is erased on each
    // pass, the mutual calls come to an end.
    reset();
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "Failed to _reject:" << e.what();
  }
}

void HoldTapMoveGestureRecognizer::stopTimers() {
  m_firstTapUpTimer.cancel();
  m_secondTapDownTimer.cancel();
}

void HoldTapMoveGestureRecognizer::reset() {
  m_resolved = false;
  stopTimers();
  if (m_firstTap) {
    const TapTracker first = *m_firstTap;
    // Cleared before the withdrawal, so that rejectGesture no longer finds this tap and does not
    // reject it again.
    m_firstTap.reset();
    first.entry.resolve(false);
    m_gc.arena.release(first.pointer);
    if (m_secondTap) {
      const TapTracker second = *m_secondTap;
      m_secondTap.reset();
      second.entry.resolve(false);
      m_gc.arena.release(second.pointer);
    }
  }
  m_firstTap.reset();
  if (m_secondTap) stopTrackingPointer(m_secondTap->pointer);
  m_secondTap.reset();
  std::vector<TapTracker> left;
  for (auto& [pointer, t] : m_trackers) left.push_back(t);
  for (TapTracker& t : left) reject(t);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  auto it = m_trackers.find(pointer);
  if (it != m_trackers.end()) {
    reject(it->second);
    return;
  }
  if (m_firstTap && m_firstTap->pointer == pointer) reject(*m_firstTap);
}

// ---- two fingers that touch and lift together ----------------------------------

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() {
  m_firstTapDownTimer.cancel();
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  return down.buttons == kPrimaryButton && (onDoubleFinerTapDown || onDoubleFinerTap);
}

// The first touch opens a window of kDoubleTapTimeout, and the second does not extend it: both
// touches and both lifts have to fit inside. The down callback is made from the second touch on.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  debug("addAllowedPointer");
  if (!m_firstDownSeen) {
    m_firstDownSeen = true;
    m_firstDown = down;
    m_firstTapDownTimer.cancel();
    m_firstTapDownTimer = m_gc.clock.oneShot(kDoubleTapTimeout, [this] { timeout(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown({down.position, down.localPosition, down.kind});
  }
  TapTracker tracker = makeTracker(down, addToArena(down.pointer), m_gc.clock);
  tracker.tracking = true;
  m_trackers[down.pointer] = tracker;
  startTrackingPointer(down.pointer);
  // Held from the start, so lifting a finger does not by itself settle its arena before the window
  // ends.
  m_gc.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  auto it = m_trackers.find(event.pointer);
  if (it == m_trackers.end()) return;
  if (event.type == Type::up) {
    debug("PointerUpEvent");
    // A lift is counted and nothing more; the tracker stays until the window ends. A finger that
    // moved past the slop has lost its tracker, so its lift is not counted.
    m_upPointers.insert(event.pointer);
  } else if (event.type == Type::move) {
    if (!it->second.isWithinGlobalTolerance(event, kTouchSlop)) reject(it->second);
  } else if (event.type == Type::cancel) {
    reject(it->second);
  }
}

// Decides at the end of the window, even if the fingers lifted long before. Two counted lifts make
// the gesture; one finger still down gives a count of 1, three lifts give 3, and both end in a
// reset.
void DoubleFinerTapGestureRecognizer::timeout() {
  m_firstDownSeen = false;
  if (m_upPointers.size() == 2)
    resolve();
  else
    reset();
  m_upPointers.clear();
}

// Reports the gesture first and then claims the fingers' arenas, so that other recognizers lose
// them. The reset afterwards withdraws from arenas already decided, which does nothing there, and
// ends the tracking.
void DoubleFinerTapGestureRecognizer::resolve() {
  if (onDoubleFinerTap) onDoubleFinerTap({QPointF(), QPointF(), m_firstDown.kind});
  std::vector<TapTracker> all;
  for (auto& [pointer, t] : m_trackers) all.push_back(t);
  for (TapTracker& t : all) t.entry.resolve(true);
  reset();
}

// Drops this one finger; the others and the running window stay as they are.
void DoubleFinerTapGestureRecognizer::reject(TapTracker tracker) {
  m_trackers.erase(tracker.pointer);
  tracker.entry.resolve(false);
  stopTrackingPointer(tracker.pointer);
}

void DoubleFinerTapGestureRecognizer::reset() {
  m_firstTapDownTimer.cancel();
  std::vector<TapTracker> left;
  for (auto& [pointer, t] : m_trackers) left.push_back(t);
  for (TapTracker& t : left) reject(t);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = m_trackers.find(pointer);
  if (it != m_trackers.end()) reject(it->second);
}

}  // namespace app::desktop::widgets
