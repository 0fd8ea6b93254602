// Drag reporting: with button-event or any-event tracking (1002, 1003) on, a
// press, every move and the release of the primary button go to the remote
// side as mouse reports, and the view's own selection and clicks are held off
// meanwhile.
#pragma once

#include <functional>
#include <optional>

#include "features/terminal/model/terminal_controller.h"
#include "features/terminal/model/terminal_mouse.h"

namespace app::models {

class VelmoranTerminal;

struct TerminalPointerEvent {
  int pointer = 0;
  bool fromMouse = true;
  bool primaryPressed = false;
  CellOffset cell;
  int modifiers = 0;  // kMouse* bits
};

class TerminalMouseDragReporter {
 public:
  // Runs a function after the current pointer event (the view's own handlers first).
  using Later = std::function<void(std::function<void()>)>;
  explicit TerminalMouseDragReporter(Later later) : m_later(std::move(later)) {}

  bool handleDown(const TerminalPointerEvent& e, VelmoranTerminal& terminal, TerminalController* view);
  bool handleMove(const TerminalPointerEvent& e, VelmoranTerminal& terminal, TerminalController* view);
  bool handleEnd(const TerminalPointerEvent& e, VelmoranTerminal& terminal, TerminalController* view);
  void cancel();
  void updateController(TerminalController* controller);
  bool idle() const { return !m_pointer; }

 private:
  void finishRelease(const TerminalPointerEvent& e, VelmoranTerminal& terminal);
  static bool dragTracking(const VelmoranTerminal& terminal);
  static void send(VelmoranTerminal& terminal, int code, CellOffset cell, bool release = false);

  Later m_later;
  std::optional<int> m_pointer;
  TerminalController* m_controller = nullptr;
  CellOffset m_last;
  bool m_suspended = false;
  bool m_releasePending = false;
  bool m_dragReporting = false;
};

}  // namespace app::models
