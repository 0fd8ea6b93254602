/*
 * Holds the state of a create-group dialog and runs its two server exchanges. load() fetches users
 * and groups and opens the way for save(), which checks the input, freezes name and body and posts
 * them. m_loaded, m_loading and m_saving together gate saving. Changes to the state are announced
 * through changed(), while a finished create is announced through created() alone. Coroutine
 * failures end as a text in m_error, not as an exception for the caller.
 */
#include "features/technician/model/create_group.h"

#include <QJsonArray>

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/fleet.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;

namespace {

const QString kCreateInvalid = QStringLiteral("Enter a group name and choose its users or a group to copy.");
const QString kCreateUnconfirmed =
    QStringLiteral("Could not confirm the new group. Refresh groups before retrying.");

// Not an account-server error: a create answer that names no group.
struct UnconfirmedGroup : std::runtime_error {
  UnconfirmedGroup() : std::runtime_error("the create answer has no text id") {}
};

}  // namespace

GlimmersteadBody createGroupBody(const QString& name, const QString& deviceId, bool inherit,
                                 const QString& inheritGroupId, const QStringList& userIds) {
  GlimmersteadBody body{{"name", name.toStdString()}};
  body["deviceIds"] = GlimmersteadBody::array({deviceId.toStdString()});
  // Just one of the two keys is sent: when inheriting, the ticked users are ignored, and otherwise
  // the group id is.
  if (inherit) {
    body["inheritGroupId"] = inheritGroupId.toStdString();
  } else {
    GlimmersteadBody ids = GlimmersteadBody::array();
    for (const QString& id : userIds) ids.push_back(id.toStdString());
    body["userIds"] = std::move(ids);
  }
  return body;
}

QList<QJsonObject> createGroupMatches(const QList<QJsonObject>& users, const QString& search) {
  // An empty search matches everyone. Name and email are joined by a space, so "lee lee@" finds a
  // user named "Lee" whose email starts with "lee@".
  const QString needle = search.toLower();
  QList<QJsonObject> out;
  for (const QJsonObject& u : users)
    if ((fieldText(u, "name") + QLatin1Char(' ') + fieldText(u, "email")).toLower().contains(needle))
      out.append(u);
  return out;
}

CreateGroupModel::CreateGroupModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                   QString deviceId)
    : m_ctx(ctx), m_api(std::move(api)), m_deviceId(std::move(deviceId)), m_scope(ctx) {}

CreateGroupModel::~CreateGroupModel() = default;

void CreateGroupModel::load() {
  m_scope.start([this] { return reading(); }, "Create Group", "reading users and groups");
}

QCoro::Task<void> CreateGroupModel::reading() {
  try {
    // Both requests are made before either is awaited, so the second does not wait for the first
    // answer.
    auto usersRead = models::scoped(m_api->request(QStringLiteral("/api/admin/sharing/users")));
    auto groupsRead = models::scoped(m_api->request(QStringLiteral("/api/admin/groups")));
    const QJsonObject users = co_await std::move(usersRead);
    const QJsonObject groups = co_await std::move(groupsRead);
    m_users = jsonRows(users.value(QLatin1String("users")));
    m_groups = jsonRows(groups.value(QLatin1String("groups")));
    // Reached only when both answers arrived; after a failed read it stays false and saveEnabled()
    // keeps refusing.
    m_loaded = true;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not load users and groups. Close and try again.");
  }
  m_loading = false;
  emit changed();
}

void CreateGroupModel::toggleUser(const QString& id, bool ticked) {
  if (m_saving) return;
  // Removing before appending keeps an id at most once and puts a fresh tick last: with a, b
  // ticked, ticking a again gives b, a.
  m_selectedUsers.removeAll(id);
  if (ticked) m_selectedUsers << id;
  emit changed();
}

void CreateGroupModel::setInherit(bool on) {
  if (m_saving || on == m_inherit) return;
  m_inherit = on;
  emit changed();
}

void CreateGroupModel::chooseGroup(std::optional<QString> id) {
  if (m_saving) return;
  m_inheritGroupId = std::move(id);
  emit changed();
}

void CreateGroupModel::setSearch(const QString& text) {
  m_search = text;
  emit changed();
}

void CreateGroupModel::save(const QString& typed) {
  if (!saveEnabled()) return;
  const QString name = typed.trimmed();
  // The name is judged after trimming, so blanks alone are refused. Inheriting also needs a chosen
  // group, which is why value_or below never falls back while m_inherit is set.
  if (name.isEmpty() || (m_inherit && !m_inheritGroupId)) {
    m_error = kCreateInvalid;
    emit changed();
    return;
  }
  m_saving = true;
  m_error.reset();
  emit changed();
  const GlimmersteadBody body =
      createGroupBody(name, m_deviceId, m_inherit, m_inheritGroupId.value_or(QString()), m_selectedUsers);
  m_scope.start([this, name, body] { return creating(name, body); }, "Create Group", "creating a group");
}

// The name and body live in the starting lambda, which the scope keeps until the end.
QCoro::Task<void> CreateGroupModel::creating(const QString& name, const GlimmersteadBody& body) {
  try {
    const QJsonObject answer =
        co_await models::scoped(m_api->request(QStringLiteral("/api/admin/groups"), body));
    const std::optional<QString> id = jsonOptionalText(answer, "id");
    // Thrown inside the try so that the std::exception handler below turns it into the unconfirmed
    // text.
    if (!id) throw UnconfirmedGroup();
    QJsonObject group{
        {QStringLiteral("id"), *id}, {QStringLiteral("name"), name}, {QStringLiteral("selected"), true}};
    // Stays saving until the dialog is gone.
    emit created(group);
    co_return;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const std::exception&) {
    // The server may already have made the group when this is reached, so the text asks for a
    // refresh before another try.
    m_error = kCreateUnconfirmed;
  }
  // Only the failure paths get here; clearing the flag lets the user save again.
  m_saving = false;
  emit changed();
}

}  // namespace app::technician
