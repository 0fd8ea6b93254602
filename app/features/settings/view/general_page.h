// The General settings page: the "Keyboard shortcuts" card (not in
// incoming-only installations), whose row pushes the shortcuts page, and the
// "Other" card's toolbar switches, each of which rebuilds every window.
#pragma once

#include <QWidget>
#include <functional>

#include "core/call_scope.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::settings {

class SettingsCard;

class GeneralPage : public QWidget {
  Q_OBJECT
 public:
  // `push` shows a page over this one; `pop` goes back.
  GeneralPage(WindowContext& ctx, std::function<void(QWidget*)> push, std::function<void()> pop,
              QWidget* parent = nullptr);
  void buildShortcutsCard();
  void buildOtherCard();

 private:
  QCoro::Task<void> writeOther(const QString& key, bool on);

  WindowContext& m_ctx;
  std::function<void(QWidget*)> m_push;
  std::function<void()> m_pop;
  QVBoxLayout* m_shortcutsHolder = nullptr;
  QVBoxLayout* m_otherHolder = nullptr;
  models::CallScope m_scope;
};

}  // namespace app::settings
