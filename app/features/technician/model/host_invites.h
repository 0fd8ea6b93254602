// Host invitations: one-use links that let one computer join a group while the
// Host installs. The invite dialog loads the groups and creates a link; the
// history lists the account's links, copies pending ones and revokes them.
// Every request belongs to its model's call scope.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

// Puts a text on the clipboard; false when it did not take.
using ClipboardWriter = std::function<bool(const QString&)>;
ClipboardWriter systemClipboard();

// "—" for a value that is not a number, else local "yyyy-MM-dd HH:mm".
QString inviteDate(const QJsonValue& value);
// The days typed, blanks around them removed, when a whole number from 1 to 30.
std::optional<int> inviteDays(const QString& text);
// "Installed", "Expired", "Revoked", else "Not yet installed".
QString inviteStatusLabel(const QJsonObject& invite);

class InviteDialogModel : public QObject {
  Q_OBJECT
 public:
  InviteDialogModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                    ClipboardWriter clipboard = systemClipboard());
  ~InviteDialogModel() override;

  // `_load`, once when the dialog opens.
  void load();
  void setDays(const QString& text) { m_days = text; }
  void selectGroup(const QString& id);
  void create();
  void copy();

  const QString& days() const { return m_days; }
  const QList<QJsonObject>& groups() const { return m_groups; }
  const std::optional<QString>& selectedGroup() const { return m_selectedGroup; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<QJsonObject>& invite() const { return m_invite; }
  bool loading() const { return m_loading; }
  bool creating() const { return m_creating; }
  bool copied() const { return m_copied; }
  bool canCreate() const { return !m_creating && !m_loading && m_selectedGroup.has_value(); }

 signals:
  void changed();

 private:
  QCoro::Task<void> loadGroups();
  QCoro::Task<void> sendCreate(const QString& groupId, int days);

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  ClipboardWriter m_clipboard;
  QString m_days = QStringLiteral("7");
  QList<QJsonObject> m_groups;
  std::optional<QString> m_selectedGroup;
  std::optional<QString> m_error;
  std::optional<QJsonObject> m_invite;
  bool m_loading = true;
  bool m_creating = false;
  bool m_copied = false;
  models::CallScope m_scope;
};

class InviteHistoryModel : public QObject {
  Q_OBJECT
 public:
  InviteHistoryModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                     ClipboardWriter clipboard = systemClipboard());
  ~InviteHistoryModel() override;

  void load();
  void revoke(const QJsonObject& invite);
  void copy(const QJsonObject& invite);

  const QList<QJsonObject>& invites() const { return m_invites; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<QString>& copiedId() const { return m_copiedId; }
  bool busy() const { return m_busy; }
  const std::shared_ptr<models::GlimmersteadApi>& api() const { return m_api; }

 signals:
  void changed();

 private:
  QCoro::Task<void> reading();
  QCoro::Task<void> revoking(const QString& path);

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  ClipboardWriter m_clipboard;
  QList<QJsonObject> m_invites;
  std::optional<QString> m_error;
  std::optional<QString> m_copiedId;
  bool m_busy = false;
  models::CallScope m_scope;
};

}  // namespace app::technician
