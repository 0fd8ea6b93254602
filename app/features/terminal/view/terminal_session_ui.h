// What a terminal session shows the user: the "Connecting..." spinner and the
// session's message boxes, over the terminal window, each dismissed by this
// session alone (other peers' sessions share the window).
#pragma once

#include <QStringList>
#include <QUuid>

#include "session/session_hooks.h"

namespace app {
class WindowContext;
}

namespace app::desktop {

class TerminalSessionUi : public models::SessionUi {
 public:
  TerminalSessionUi(WindowContext& ctx, const QUuid& sessionId) : m_ctx(ctx), m_sessionId(sessionId) {}

  void dismissAll() override;
  void dismissByTag(const QString& tag) override;
  bool existing(const QString& tag) const override;
  void msgBox(const models::MsgBox& box) override;
  void showLoading(const QString& text, std::function<void()> cancel) override;
  void closeConnection(std::optional<QString> tabId = std::nullopt) override;

 private:
  WindowContext& m_ctx;
  const QUuid m_sessionId;
  QStringList m_tags;
};

}  // namespace app::desktop
