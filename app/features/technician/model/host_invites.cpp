/*
 * Holds the state behind creating host invitations and behind listing and revoking them. In both
 * models a public method starts a coroutine on m_scope; it awaits the API, stores the answer or an
 * error text, clears its progress flag and emits changed so that the view reads the members again.
 * A cancelled call is rethrown at once and skips those last steps. Copying a link involves no
 * request and goes through the ClipboardWriter given to the constructor.
 */
#include "features/technician/model/host_invites.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <cmath>

#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;

// setText reports no failure, so the text is read back and compared to learn whether the copy took
// effect.
ClipboardWriter systemClipboard() {
  return [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
  };
}

// Takes milliseconds since the epoch and shows local time. A value that is no finite number gives
// a dash, and a fraction is cut off: 1500.9 counts as 1500 ms.
QString inviteDate(const QJsonValue& value) {
  if (!value.isDouble() || !std::isfinite(value.toDouble())) return QStringLiteral("—");
  const auto ms = qint64(std::trunc(value.toDouble()));
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  // The year is added as a plain number and so is not padded to four digits: year 987 gives
  // "987-".
  return QString::number(t.date().year()) + t.toString(QStringLiteral("-MM-dd HH:mm"));
}

// Spaces around the number are allowed, so " 7 " gives 7; "0", "31", "7.5" and empty text give
// none.
std::optional<int> inviteDays(const QString& text) {
  bool ok = false;
  const int days = text.trimmed().toInt(&ok, 10);
  if (!ok || days < 1 || days > 30) return std::nullopt;
  return days;
}

QString inviteStatusLabel(const QJsonObject& invite) {
  const QString status = jsonTextAt(invite, "status");
  if (status == QLatin1String("installed")) return QStringLiteral("Installed");
  if (status == QLatin1String("expired")) return QStringLiteral("Expired");
  if (status == QLatin1String("revoked")) return QStringLiteral("Revoked");
  // Any status other than the three above is shown this way, including ones this code does not
  // know.
  return QStringLiteral("Not yet installed");
}

// ---- the invite dialog ---------------------------------------------------------

InviteDialogModel::InviteDialogModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                     ClipboardWriter clipboard)
    : m_ctx(ctx), m_api(std::move(api)), m_clipboard(std::move(clipboard)), m_scope(ctx) {}

InviteDialogModel::~InviteDialogModel() = default;

void InviteDialogModel::load() {
  m_scope.start([this] { return loadGroups(); }, "Invite", "loading groups");
}

QCoro::Task<void> InviteDialogModel::loadGroups() {
  try {
    const QJsonObject answer = co_await models::scoped(m_api->request(QStringLiteral("/api/groups")));
    m_groups = jsonRows(answer.value(QLatin1String("groups")));
    // Cleared first, so that a selection from an earlier load cannot survive when its group is no
    // longer listed.
    m_selectedGroup.reset();
    for (const QJsonObject& g : m_groups)
      if (jsonTextAt(g, "name") == QLatin1String("Tavrel")) {
        m_selectedGroup = jsonTextAt(g, "id");
        break;
      }
    // Without a group of the preferred name the first row is taken, so a non-empty list always
    // leaves something selected.
    if (!m_selectedGroup && !m_groups.isEmpty()) m_selectedGroup = jsonTextAt(m_groups.first(), "id");
    if (m_groups.isEmpty())
      m_error = QStringLiteral("Your account needs access to a group before creating an invitation.");
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not load groups.");
  }
  m_loading = false;
  emit changed();
}

// The id is stored without a look at m_groups; callers should pass the id of a listed group.
void InviteDialogModel::selectGroup(const QString& id) {
  m_selectedGroup = id;
  emit changed();
}

void InviteDialogModel::create() {
  if (!canCreate()) return;
  const std::optional<int> days = inviteDays(m_days);
  if (!days) {
    m_error = QStringLiteral("Enter a whole number from 1 to 30 days.");
    emit changed();
    return;
  }
  // Set before the coroutine starts, so the view can show the progress from the first changed
  // signal.
  m_creating = true;
  m_error.reset();
  emit changed();
  // Group and days are copied into the closure, so a selection or edit made during the wait does
  // not alter the request under way.
  m_scope.start([this, group = *m_selectedGroup, d = *days] { return sendCreate(group, d); }, "Invite",
                "creating an invitation");
}

QCoro::Task<void> InviteDialogModel::sendCreate(const QString& groupId, int days) {
  try {
    const GlimmersteadBody body{{"groupId", groupId.toStdString()}, {"validDays", days}};
    const QJsonObject answer =
        co_await models::scoped(m_api->request(QStringLiteral("/api/host-invites"), body));
    // copy() depends on this link, so an answer without one counts as a failure and m_invite stays
    // as it was.
    if (!answer.value(QLatin1String("url")).isString())
      throw std::runtime_error("an invitation without a link");
    m_invite = answer;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    // The request may have taken effect on the server although its answer failed, so the text
    // sends the user to the list before a second attempt.
    m_error = QStringLiteral("Could not create the invitation. Check Invite Links before trying again.");
  }
  m_creating = false;
  emit changed();
}

// Does nothing before an invitation exists. A failed copy keeps the invitation, so its link can
// still be selected by hand.
void InviteDialogModel::copy() {
  if (!m_invite) return;
  if (m_clipboard(jsonTextAt(*m_invite, "url")))
    m_copied = true;
  else
    m_error = QStringLiteral("Could not copy the link. Select and copy it below.");
  emit changed();
}

// ---- the history ---------------------------------------------------------------

InviteHistoryModel::InviteHistoryModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                                       ClipboardWriter clipboard)
    : m_ctx(ctx), m_api(std::move(api)), m_clipboard(std::move(clipboard)), m_scope(ctx) {}

InviteHistoryModel::~InviteHistoryModel() = default;

void InviteHistoryModel::load() {
  // m_busy covers both reading and revoking, so neither starts through load() or revoke() while
  // the other runs.
  if (m_busy) return;
  m_scope.start([this] { return reading(); }, "Invite Links", "loading invitations");
}

// On failure m_invites keeps the rows of the last successful read, and the error is set beside
// them.
QCoro::Task<void> InviteHistoryModel::reading() {
  m_busy = true;
  m_error.reset();
  emit changed();
  try {
    const QJsonObject answer = co_await models::scoped(m_api->request(QStringLiteral("/api/host-invites")));
    m_invites = jsonRows(answer.value(QLatin1String("invites")));
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not load invitation links.");
  }
  m_busy = false;
  emit changed();
}

void InviteHistoryModel::revoke(const QJsonObject& invite) {
  if (m_busy) return;
  QString path;
  // The path is built before any request: an id that cannot stand as one path segment is reported
  // here, and m_busy is never set.
  try {
    path = QStringLiteral("/api/host-invites/") + pathSegment(jsonTextAt(invite, "id")) +
           QStringLiteral("/revoke");
  } catch (const NotAPathSegment&) {
    m_error = QStringLiteral("Could not revoke this link.");
    emit changed();
    return;
  }
  m_scope.start([this, path] { return revoking(path); }, "Invite Links", "revoking an invitation");
}

// Sends the revocation and, if it succeeds, reads the whole list again, so the rows show the
// server's state and not a local guess.
QCoro::Task<void> InviteHistoryModel::revoking(const QString& path) {
  m_busy = true;
  m_error.reset();
  emit changed();
  bool revoked = false;
  try {
    co_await models::scoped(m_api->request(path, GlimmersteadBody::object()));
    revoked = true;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not revoke this link.");
  }
  m_busy = false;
  if (revoked) {
    // Awaits reading() directly, in the same task. It sets m_busy again and emits changed itself,
    // which is why only the failure branch below has to emit.
    co_await reading();
  } else {
    emit changed();
  }
}

// Remembers the id of the copied row, so the view can mark that one. A failed copy leaves the
// earlier mark in place.
void InviteHistoryModel::copy(const QJsonObject& invite) {
  if (m_clipboard(jsonTextAt(invite, "url")))
    m_copiedId = jsonTextAt(invite, "id");
  else
    m_error = QStringLiteral("Could not copy this link.");
  emit changed();
}

}  // namespace app::technician
