// The share dialog's state: one computer, or a whole group that holds it,
// given to an existing user the account may choose or to a new user invited
// by e-mail. Recipients are read again whenever the group changes; only the
// newest read counts. Every request belongs to the model's call scope.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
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

// Whether the trimmed text passes the share form's e-mail test.
bool shareEmailValid(const QString& text);
// A user matches when "name email", lower-cased, holds the search text.
bool shareUserMatches(const QJsonObject& user, const QString& search);

class ShareModel : public QObject {
  Q_OBJECT
 public:
  ShareModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QString computerId,
             bool group);
  ~ShareModel() override;

  // `_load`: the computer and its groups, then the recipients.
  void load();
  void selectGroup(const QString& id);
  void setAcknowledged(bool on);
  void setNewUserMode(bool on);
  void setSearch(const QString& text);
  void selectUser(const QString& id);
  void setName(const QString& text) { m_name = text; }
  void setEmail(const QString& text) { m_email = text; }
  // `_save`; the form's messages show when it refuses.
  void save();

  bool groupFlag() const { return m_groupFlag; }
  const QString& name() const { return m_name; }
  const QString& email() const { return m_email; }
  const std::optional<QJsonObject>& computer() const { return m_computer; }
  const QList<QJsonObject>& groups() const { return m_groups; }
  const QList<QJsonObject>& users() const { return m_users; }
  QList<QJsonObject> visibleUsers() const;
  const std::optional<QString>& selectedGroup() const { return m_selectedGroup; }
  const std::optional<QString>& selectedUser() const { return m_selectedUser; }
  // `_group`: the selected group's object.
  std::optional<QJsonObject> group() const;
  const std::optional<QJsonObject>& invitation() const { return m_invitation; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<QString>& nameMessage() const { return m_nameMessage; }
  const std::optional<QString>& emailMessage() const { return m_emailMessage; }
  const QString& search() const { return m_search; }
  bool loading() const { return m_loading; }
  bool saving() const { return m_saving; }
  bool newUserMode() const { return m_newUser; }
  bool acknowledged() const { return m_acknowledged; }
  bool maySelectExisting() const { return m_maySelectExisting; }
  bool recipientsLoading() const { return m_recipientsLoading; }

  QString title() const;
  QString primaryLabel() const;
  bool primaryEnabled() const;
  // "The password invitation was emailed to …" or the note that it was not.
  QString invitationText() const;

 signals:
  void changed();
  // The dialog closes with this result.
  void finished(bool shared);

 private:
  QCoro::Task<void> fetchComputer(const QString& path);
  QCoro::Task<void> loadRecipients();
  QCoro::Task<void> sending(const std::string& body);
  bool validate();

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  QString m_computerId;
  bool m_groupFlag;
  QString m_name, m_email, m_search;
  QList<QJsonObject> m_users, m_groups;
  std::optional<QJsonObject> m_computer, m_invitation;
  std::optional<QString> m_selectedUser, m_selectedGroup, m_error, m_nameMessage, m_emailMessage;
  bool m_loading = true;
  bool m_saving = false;
  bool m_newUser = true;
  bool m_acknowledged = false;
  bool m_maySelectExisting = false;
  bool m_recipientsLoading = false;
  int m_recipientsGeneration = 0;
  models::CallScope m_scope;
};

}  // namespace app::technician
