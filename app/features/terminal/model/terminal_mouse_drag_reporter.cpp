/*
 * Follows one press of the primary mouse button from down to up and sends it to the remote side as
 * press, motion and release reports. handleDown records the pointer and the view and suspends the
 * view's own input; the later handlers return false for another pointer. cancel gives the input
 * back and clears the gesture, and handleEnd queues that step for after the current event.
 */
#include "features/terminal/model/terminal_mouse_drag_reporter.h"

#include "features/terminal/model/velmoran_terminal.h"

namespace app::models {

bool TerminalMouseDragReporter::dragTracking(const VelmoranTerminal& terminal) {
  return terminal.mouseMode() == MouseTracking::drag || terminal.mouseMode() == MouseTracking::any;
}

void TerminalMouseDragReporter::send(VelmoranTerminal& terminal, int code, CellOffset cell, bool release) {
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(), code, cell, release));
}

bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent& e, VelmoranTerminal& terminal,
                                           TerminalController* view) {
  // A view whose input is already suspended is left alone, so this gesture lifts only a suspension
  // it made itself.
  if (!e.fromMouse || !e.primaryPressed || !dragTracking(terminal) || view == nullptr ||
      view->suspendedPointerInputs())
    return false;
  cancel();
  m_pointer = e.pointer;
  m_controller = view;
  m_suspended = m_releasePending = m_dragReporting = true;
  view->setSuspendPointerInput(true);
  view->clearSelection();
  m_last = e.cell;
  // The left button's code is 0, so the modifier bits alone form the press.
  send(terminal, e.modifiers, e.cell);
  return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent& e, VelmoranTerminal& terminal,
                                           TerminalController* view) {
  if (!m_pointer || *m_pointer != e.pointer) return false;
  if (view == nullptr) {
    cancel();
    return true;
  }
  if (!e.primaryPressed) {
    // Released without an up event.
    if (m_releasePending && dragTracking(terminal)) finishRelease(e, terminal);
    cancel();
    return true;
  }
  if (m_dragReporting && dragTracking(terminal)) {
    m_last = e.cell;
    send(terminal, e.modifiers + kMouseMotion, e.cell);
  } else {
    // Once tracking goes off mid-drag, no release is owed any more, and turning it on again does
    // not resume this gesture.
    if (!dragTracking(terminal) && m_releasePending) m_releasePending = false;
    m_dragReporting = false;
  }
  TerminalController* controller = view;
  m_later([controller] { controller->clearSelection(); });
  return true;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent& e, VelmoranTerminal& terminal,
                                          TerminalController* view) {
  if (!m_pointer || *m_pointer != e.pointer) return false;
  if (view != nullptr && m_releasePending && dragTracking(terminal)) finishRelease(e, terminal);
  if (view != nullptr) view->clearSelection();
  m_pointer.reset();
  TerminalController* controller = m_controller;
  // The pointer is already cleared, but the suspension lasts until the view's own handlers have
  // run. If a new press has begun by then, idle() is false and its state is left untouched.
  m_later([this, controller] {
    if (idle() && m_controller == controller) {
      if (controller) controller->clearSelection();
      cancel();
    }
  });
  return true;
}

void TerminalMouseDragReporter::finishRelease(const TerminalPointerEvent& e, VelmoranTerminal& terminal) {
  // After reporting has stopped, the release goes to the last reported cell, not to where the
  // pointer is now.
  if (m_dragReporting) m_last = e.cell;
  send(terminal, e.modifiers, m_last, true);
  m_releasePending = false;
}

void TerminalMouseDragReporter::cancel() {
  if (m_suspended && m_controller) m_controller->setSuspendPointerInput(false);
  m_pointer.reset();
  m_controller = nullptr;
  m_suspended = m_releasePending = m_dragReporting = false;
}

void TerminalMouseDragReporter::updateController(TerminalController* controller) {
  if (idle() || m_controller == nullptr) {
    cancel();
    return;
  }
  if (controller == m_controller) return;
  if (m_suspended) m_controller->setSuspendPointerInput(false);
  // The new view's input is taken over only if it is not suspended yet; otherwise motion reports
  // end, though a pending release is still sent.
  m_suspended = controller != nullptr && !controller->suspendedPointerInputs();
  if (!m_suspended) m_dragReporting = false;
  m_controller = controller;
  if (controller) {
    if (m_suspended) controller->setSuspendPointerInput(true);
    controller->clearSelection();
  }
}

}  // namespace app::models
