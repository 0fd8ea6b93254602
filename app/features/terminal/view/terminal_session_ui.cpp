#include "features/terminal/view/terminal_session_ui.h"

#include "core/window_context.h"
#include "kit/msgbox.h"
#include "kit/widgets/overlay.h"

namespace app::desktop {

void TerminalSessionUi::dismissAll() {
  auto& manager = m_ctx.dialogManager();
  for (const QString& tag : std::exchange(m_tags, {})) manager.dismissByTag(tag);
}

void TerminalSessionUi::dismissByTag(const QString& tag) {
  m_tags.removeAll(tag);
  m_ctx.dialogManager().dismissByTag(tag);
}

bool TerminalSessionUi::existing(const QString& tag) const {
  return m_ctx.dialogManager().existing(tag);
}

void TerminalSessionUi::msgBox(const models::MsgBox& box) {
  auto& manager = m_ctx.dialogManager();
  common::msgBox(m_ctx, manager, m_sessionId, box.type, box.title, box.text, box.link);
  m_tags << common::msgBoxTag(m_sessionId, box.type, box.title, box.text, box.link);
}

void TerminalSessionUi::showLoading(const QString& text, std::function<void()> cancel) {
  m_tags << m_ctx.dialogManager().showLoading(text, std::move(cancel));
}

void TerminalSessionUi::closeConnection(std::optional<QString> tabId) {
  common::closeConnection(m_ctx, tabId);
}

}  // namespace app::desktop
