/*
 * Loads a computer and its groups, then the users it may be given to, and posts the share to the
 * server. load() runs fetchComputer(), which goes on to loadRecipients(); selectGroup() runs the
 * latter again. The setters fill the fields that validate() and save() read, and save() turns them
 * into the body for sending(). The requests run as coroutines in m_scope and report through
 * changed(), while sending() ends the dialog with finished(true) when the answer holds no setup
 * link.
 */
#include "features/technician/model/share.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;

namespace {

// A member of an answer passed back as the server sent it.
GlimmersteadBody passBack(const QJsonValue& value) {
  // QJsonDocument writes an array or an object, not a bare value, so the value travels in a
  // one-element array: 3 becomes [3] and at(0) gives 3 again. A missing member turns into null on
  // the way.
  const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return GlimmersteadBody::parse(text.toStdString()).at(0);
}

}  // namespace

bool shareEmailValid(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
  return re.match(text.trimmed()).hasMatch();
}

// The name and e-mail are lower-cased here but the search text is not, so the caller has to pass
// it lower-cased, as setSearch() stores it. An empty search matches each user.
bool shareUserMatches(const QJsonObject& user, const QString& search) {
  const QString haystack =
      (jsonTextAt(user, "name") + QLatin1Char(' ') + jsonTextAt(user, "email")).toLower();
  return haystack.contains(search);
}

ShareModel::ShareModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QString computerId,
                       bool group)
    : m_ctx(ctx),
      m_api(std::move(api)),
      m_computerId(std::move(computerId)),
      m_groupFlag(group),
      m_scope(ctx) {}

ShareModel::~ShareModel() = default;

void ShareModel::load() {
  QString path;
  try {
    // An id that pathSegment() refuses ends the loading here with a message, and no task is
    // started.
    path = QStringLiteral("/api/sharing/computers/") + pathSegment(m_computerId);
  } catch (const NotAPathSegment&) {
    m_error = QStringLiteral("Could not load sharing options. Close and try again.");
    m_loading = false;
    emit changed();
    return;
  }
  // fetchComputer() takes the path by reference and refers to the copy captured in this lambda.
  m_scope.start([this, path] { return fetchComputer(path); }, "Share", "loading sharing options");
}

QCoro::Task<void> ShareModel::fetchComputer(const QString& path) {
  bool loaded = false;
  try {
    const QJsonObject answer = co_await models::scoped(m_api->request(path));
    if (!answer.value(QLatin1String("computer")).isObject()) throw std::runtime_error("no computer");
    m_computer = answer.value(QLatin1String("computer")).toObject();
    m_groups = jsonRows(answer.value(QLatin1String("groups")));
    // A single group is chosen at once, so loadRecipients() finds a target; with two or more it
    // has none until selectGroup().
    if (m_groups.size() == 1) m_selectedGroup = jsonTextAt(m_groups.first(), "id");
    m_loading = false;
    loaded = true;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not load sharing options. Close and try again.");
  }
  m_loading = false;
  emit changed();
  // Run after a good read alone: loadRecipients() resets m_error and would wipe the message set
  // above.
  if (loaded) co_await loadRecipients();
}

QCoro::Task<void> ShareModel::loadRecipients() {
  // Each run takes the next number and compares it after its await. If group A is picked as run 2
  // and B as run 3, A's late answer sees 2 against 3 and leaves the fields alone.
  const int generation = ++m_recipientsGeneration;
  m_recipientsLoading = true;
  m_users.clear();
  m_selectedUser.reset();
  m_search.clear();
  m_maySelectExisting = false;
  m_newUser = true;
  m_error.reset();
  emit changed();
  // In group mode there is no target until a group is selected; the run then ends with an empty
  // list and the new-user form.
  const std::optional<QString> target = m_groupFlag ? m_selectedGroup : std::optional<QString>(m_computerId);
  if (!target) {
    m_recipientsLoading = false;
    emit changed();
    co_return;
  }
  const QString path = QStringLiteral("/api/sharing/users?kind=") +
                       (m_groupFlag ? QStringLiteral("group") : QStringLiteral("computer")) +
                       QStringLiteral("&targetId=") + QString::fromLatin1(QUrl::toPercentEncoding(*target));
  try {
    const QJsonObject answer = co_await models::scoped(m_api->request(path));
    // A newer run owns the state.
    if (generation != m_recipientsGeneration) co_return;
    // Just a JSON true counts. A missing member or the text "true" is taken as no and picks the
    // new-user form.
    m_maySelectExisting = answer.value(QLatin1String("canSelectExisting")) == QJsonValue(true);
    m_newUser = !m_maySelectExisting;
    m_users = m_maySelectExisting ? jsonRows(answer.value(QLatin1String("users"))) : QList<QJsonObject>();
  } catch (const GlimmersteadError& e) {
    if (generation == m_recipientsGeneration) m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    if (generation == m_recipientsGeneration)
      m_error = QStringLiteral("Could not load group members. Close and try again.");
  }
  // The handlers above fall through to here, so a superseded run that failed stops too; otherwise
  // it would end the loading mark of the newer run.
  if (generation != m_recipientsGeneration) co_return;
  m_recipientsLoading = false;
  emit changed();
}

void ShareModel::selectGroup(const QString& id) {
  if (m_saving) return;
  m_selectedGroup = id;
  // The acknowledgement belongs to the group it was given for, so a new choice needs a new one.
  m_acknowledged = false;
  m_scope.start([this] { return loadRecipients(); }, "Share", "loading recipients");
}

void ShareModel::setAcknowledged(bool on) {
  m_acknowledged = on;
  emit changed();
}

void ShareModel::setNewUserMode(bool on) {
  if (m_saving) return;
  m_newUser = on;
  m_error.reset();
  emit changed();
}

void ShareModel::setSearch(const QString& text) {
  m_search = text.toLower();
  emit changed();
}

void ShareModel::selectUser(const QString& id) {
  m_selectedUser = id;
  m_error.reset();
  emit changed();
}

QList<QJsonObject> ShareModel::visibleUsers() const {
  QList<QJsonObject> out;
  for (const QJsonObject& u : m_users)
    if (shareUserMatches(u, m_search)) out << u;
  return out;
}

// An id that m_groups does not hold gives nullopt, as no selection does; primaryEnabled() and
// save() rely on that.
std::optional<QJsonObject> ShareModel::group() const {
  if (!m_selectedGroup) return std::nullopt;
  for (const QJsonObject& g : m_groups)
    if (jsonTextAt(g, "id") == *m_selectedGroup) return g;
  return std::nullopt;
}

QString ShareModel::title() const {
  if (m_invitation) return QStringLiteral("Invitation created");
  return m_groupFlag ? QStringLiteral("Share Group") : QStringLiteral("Share Computer");
}

QString ShareModel::primaryLabel() const {
  if (m_saving) return QStringLiteral("Saving…");
  if (m_newUser) return QStringLiteral("Send invitation");
  return title();
}

bool ShareModel::primaryEnabled() const {
  return !m_loading && !m_recipientsLoading && !m_saving && m_computer &&
         (!m_groupFlag || (group() && m_acknowledged));
}

QString ShareModel::invitationText() const {
  const QJsonObject email = jsonObjectAt(m_invitation.value_or(QJsonObject()), "invitationEmail");
  if (jsonTextAt(email, "status") == QLatin1String("sent"))
    return QStringLiteral("The password invitation was emailed to ") + m_email.trimmed() + QLatin1Char('.');
  return QStringLiteral(
      "The email could not be sent. Copy this private link, or ask an administrator to resend it from Users "
      "on "
      "the website.");
}

// Both fields are tested before returning, so both messages show together. An existing user needs
// neither.
bool ShareModel::validate() {
  m_nameMessage.reset();
  m_emailMessage.reset();
  if (!m_newUser) return true;
  if (m_name.trimmed().isEmpty()) m_nameMessage = QStringLiteral("Enter a name.");
  if (!shareEmailValid(m_email)) m_emailMessage = QStringLiteral("Enter a valid email address.");
  return !m_nameMessage && !m_emailMessage;
}

void ShareModel::save() {
  if (!primaryEnabled()) return;
  const bool valid = validate();
  if (!valid) {
    emit changed();
    return;
  }
  if (!m_newUser && !m_selectedUser) {
    m_error = QStringLiteral("Select a user.");
    emit changed();
    return;
  }
  const std::optional<QJsonObject> g = group();
  if (m_groupFlag && (!g || !m_acknowledged)) return;
  GlimmersteadBody body = GlimmersteadBody::object();
  body["kind"] = m_groupFlag ? "group" : "computer";
  body["targetId"] = (m_groupFlag ? jsonTextAt(*g, "id") : m_computerId).toStdString();
  if (m_groupFlag) {
    // The acknowledged group's name, count and revision go back with the JSON types they came
    // with. The return above makes sure g is set in this branch.
    GlimmersteadBody confirmation = GlimmersteadBody::object();
    for (const char* key : {"name", "count", "revision"})
      confirmation[key] = passBack(g->value(QLatin1String(key)));
    body["confirmation"] = std::move(confirmation);
  }
  if (m_newUser)
    body["newUser"] = GlimmersteadBody{{"name", m_name.trimmed().toStdString()},
                                       {"email", m_email.trimmed().toStdString()}};
  else
    body["userId"] = m_selectedUser->toStdString();
  // Set before the task starts: until sending() clears it, primaryEnabled() refuses another save()
  // and selectGroup() returns at its first test.
  m_saving = true;
  m_error.reset();
  emit changed();
  // The body lives in the starting lambda, which the scope keeps until the end.
  m_scope.start([this, text = body.dump()] { return sending(text); }, "Share", "sharing");
}

QCoro::Task<void> ShareModel::sending(const std::string& body) {
  try {
    const QJsonObject answer =
        co_await models::scoped(m_api->request(QStringLiteral("/api/shares"), GlimmersteadBody::parse(body)));
    // Without a setup link the dialog closes. With one the answer is kept in m_invitation, which
    // switches title() and gives invitationText() its status.
    if (!answer.value(QLatin1String("setupUrl")).isString()) {
      m_saving = false;
      emit finished(true);
      co_return;
    }
    m_invitation = answer;
  } catch (const GlimmersteadError& e) {
    m_error = e.message;
  } catch (const models::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    // Such a failure leaves open whether the server stored the share, so the text does not invite
    // a plain retry.
    m_error = QStringLiteral(
        "Could not confirm sharing. Ask an administrator to check the activity log before retrying.");
  }
  m_saving = false;
  emit changed();
}

}  // namespace app::technician
