// ShortcutModel: what each shortcut action does in one session. Handlers come
// from the session itself (registerSessionShortcutActions) and from the menu
// builders, which register a refresher that rebuilds their menu (and with it
// the handlers) right before an action of theirs runs. Actions are triggered
// by the core ("shortcut_triggered") and by the local key path.
//
// The static members read and write the window's copy of the bindings (the
// local option "keyboard-shortcuts"), re-parsed only when its text changed.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "core/call_scope.h"
#include "session/keyboard_shortcuts/shortcut_utils.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

class ShortcutModel : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<QCoro::Task<void>()>;
  using Refresher = std::function<QCoro::Task<void>()>;

  explicit ShortcutModel(FFI& session);
  ~ShortcutModel() override;

  // Sets the action's handler while the session is live; replaces an earlier one.
  void registerHandler(const QString& actionId, Handler handler);
  void registerRefresher(const QStringList& actionIds, Refresher refresher);
  // A menu entry that is absent or disabled takes its action's handler away.
  void removeHandler(const QString& actionId);
  bool hasHandler(const QString& actionId) const { return m_handlers.count(actionId) > 0; }
  // Starts the action and returns at once; errors are only logged.
  void onTriggered(const QString& actionId);
  // The same run, to wait for.
  QCoro::Task<void> trigger(QString actionId);
  void clear();

  // ---- the window's bindings
  // With `active`, without the bindings of actions this platform cannot do.
  static common::ShortcutConfig config(WindowContext& ctx, bool active = false);
  static bool isEnabled(WindowContext& ctx) { return config(ctx).enabled; }
  static bool isPassThrough(WindowContext& ctx) { return config(ctx).passThrough; }
  // Switching on for the first time seeds the core's defaults; throws when the
  // defaults are no JSON array, before anything is written.
  static QCoro::Task<void> setEnabled(WindowContext& ctx, bool value);
  static QCoro::Task<void> setPassThrough(WindowContext& ctx, bool value);
  static common::ShortcutPlatformCapabilities currentPlatformCapabilities() { return {}; }

 private:
  bool live() const;
  QCoro::Task<void> runAction(QString actionId);

  QPointer<FFI> m_session;
  std::map<QString, Handler> m_handlers;
  std::map<QString, std::shared_ptr<Refresher>> m_refreshers;
  CallScope m_scope;
};

// The session's shortcut model, made and joined to the session on first use:
// it takes the core's "shortcut_triggered" events and is cleared with the session.
ShortcutModel& shortcutModelOf(FFI& session);

}  // namespace app::models
