/*
 * Puts one session's dialogs through the dialog manager that its window shares with other
 * sessions. Showing a message box or the spinner adds its tag to m_tags, and the dismiss calls use
 * that list to take down this session's dialogs. The session is held weakly, so the note calls
 * check it first.
 */
#include "features/terminal/view/terminal_session_ui.h"

#include "core/window_context.h"
#include "kit/msgbox.h"
#include "kit/widgets/overlay.h"
#include "session/audit_note.h"
#include "session/audit_note_dialog.h"
#include "session/model.h"

namespace app::desktop {

TerminalSessionUi::TerminalSessionUi(WindowContext& ctx, models::FFI& session)
    : m_ctx(ctx), m_session(&session), m_sessionId(session.sessionId) {}

void TerminalSessionUi::dismissAll() {
  auto& manager = m_ctx.dialogManager();
  // The list is emptied before the loop, so a dismissal that comes back into this class does not
  // change the list being walked.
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
  // The tag is built from the same fields as the box above; with other values dismissAll would
  // miss it.
  m_tags << common::msgBoxTag(m_sessionId, box.type, box.title, box.text, box.link);
}

void TerminalSessionUi::showLoading(const QString& text, std::function<void()> cancel) {
  m_tags << m_ctx.dialogManager().showLoading(text, std::move(cancel));
}

void TerminalSessionUi::closeConnection(std::optional<QString> tabId) {
  common::closeConnection(m_ctx, tabId);
}

bool TerminalSessionUi::allowAskForNoteAtEndOfConnection(bool closeSession) const {
  return m_session && models::allowAskForNoteAtEndOfConnection(m_session, closeSession);
}

QCoro::Task<bool> TerminalSessionUi::connEndNote(QString type, QString title, QString text) {
  if (!m_session) co_return false;
  std::optional<QString> kind;
  if (!type.isEmpty()) kind = type;
  auto ask = widgets::showConnEndAuditDialog(*m_session, m_ctx.dialogManager(), kind, title, text);
  co_return co_await std::move(ask);
}

}  // namespace app::desktop
