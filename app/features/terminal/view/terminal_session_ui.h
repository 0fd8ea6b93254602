// What a terminal session shows the user: the "Connecting..." spinner and the
// session's message boxes and the end-of-connection note, over the terminal
// window, each dismissed by this session alone (other peers' sessions share the window).
#pragma once

#include <QPointer>
#include <QStringList>
#include <QUuid>

#include "session/session_hooks.h"

namespace app {
class WindowContext;
}

namespace app::models {
class FFI;
}

namespace app::desktop {

class TerminalSessionUi : public models::SessionUi {
 public:
  TerminalSessionUi(WindowContext& ctx, models::FFI& session);

  void dismissAll() override;
  void dismissByTag(const QString& tag) override;
  bool existing(const QString& tag) const override;
  void msgBox(const models::MsgBox& box) override;
  void showLoading(const QString& text, std::function<void()> cancel) override;
  void closeConnection(std::optional<QString> tabId = std::nullopt) override;
  bool allowAskForNoteAtEndOfConnection(bool closeSession = false) const override;
  QCoro::Task<bool> connEndNote(QString type, QString title, QString text) override;

 private:
  WindowContext& m_ctx;
  QPointer<models::FFI> m_session;
  const QUuid m_sessionId;
  QStringList m_tags;
};

}  // namespace app::desktop
