/*
 * Loads which users may reach which computers, collects edits as differences from that loaded
 * state, and sends them back in one request. The parsed groups stay untouched while editing;
 * pending changes lie over them, and allowed() consults those first. Loading must succeed before
 * there is anything to edit, and a save carries the revision that came with the loaded document. A
 * failed save blocks further edits and saves, because its effect on the server is unknown.
 */
#include "features/administration/model/access_model.h"

#include <algorithm>
#include <stdexcept>

#include "core/scoped_task.h"
#include "core/window_context.h"

namespace app::administration {

namespace {

const QString kAccessLoadFailed = QStringLiteral("Could not load access. Close and try again.");
const QString kSaveUnconfirmed =
    QStringLiteral("Could not confirm the changes. Close and reopen Manage Users to check access.");

// Anything but a string gives an empty text; numbers are not converted.
QString accessText(const QJsonValue& v) {
  return v.isString() ? v.toString() : QString();
}

// Whole numbers are tried before doubles, so an id that arrived as an integer leaves as one.
// Arrays, objects and missing values become null.
models::GlimmersteadBody accessJson(const QJsonValue& v) {
  if (v.isString()) return v.toString().toStdString();
  if (v.isBool()) return v.toBool();
  if (auto whole = integerOf(v)) return *whole;
  if (v.isDouble()) return v.toDouble();
  return nullptr;
}

// User 5 and computer 12 give "5:12". The group is not part of the key, so the same pair in two
// groups shares one pending change.
QString accessKey(const AccessUser& user, const AccessComputer& computer) {
  return user.idText + QLatin1Char(':') + computer.idText;
}

}  // namespace

// Strict about the outline and lenient within it: a missing group list or a group that is no
// object throws, while absent computers, users or names come out empty.
std::vector<AccessGroup> accessGroupsOf(const QJsonObject& document) {
  const QJsonValue list = document.value(QLatin1String("groups"));
  if (!list.isArray()) throw std::runtime_error("the access document has no groups");
  std::vector<AccessGroup> groups;
  for (const QJsonValue& g : list.toArray()) {
    if (!g.isObject()) throw std::runtime_error("a group is not an object");
    const QJsonObject group = g.toObject();
    AccessGroup out{group.value(QLatin1String("id")),
                    idText(group.value(QLatin1String("id"))),
                    accessText(group.value(QLatin1String("name"))),
                    {},
                    {}};
    const QJsonArray computers = group.value(QLatin1String("computers")).toArray();
    out.computers.reserve(std::size_t(computers.size()));
    // Maps a computer's id text to its row. The users of the group share this one table, and the
    // shared pointer keeps it valid when groups are moved or copied.
    auto rows = std::make_shared<QHash<QString, std::size_t>>();
    rows->reserve(computers.size());
    for (const QJsonValue& c : computers) {
      const QJsonObject computer = c.toObject();
      const QJsonValue id = computer.value(QLatin1String("id"));
      // The size before the append is the new computer's row, so rows count from 0.
      AccessComputer a{id, idText(id), accessText(computer.value(QLatin1String("name"))),
                       accessText(computer.value(QLatin1String("computerName"))), out.computers.size()};
      rows->insert(a.idText, a.row);
      out.computers.push_back(std::move(a));
    }
    const QJsonArray users = group.value(QLatin1String("users")).toArray();
    out.users.reserve(std::size_t(users.size()));
    for (const QJsonValue& u : users) {
      const QJsonObject user = u.toObject();
      AccessUser a;
      a.id = user.value(QLatin1String("id"));
      a.idText = idText(a.id);
      a.name = accessText(user.value(QLatin1String("name")));
      a.email = accessText(user.value(QLatin1String("email")));
      if (const QJsonValue reason = user.value(QLatin1String("lockedReason")); reason.isString())
        a.lockedReason = reason.toString();
      // Only a literal true counts; a missing value, 1 or "true" leaves the user unlocked, and
      // likewise enabled below.
      a.locked = user.value(QLatin1String("locked")) == QJsonValue(true);
      a.disabled = user.value(QLatin1String("disabled")) == QJsonValue(true);
      a.computerIds = user.value(QLatin1String("computerIds")).toArray();
      a.rows = rows;
      out.users.push_back(std::move(a));
    }
    groups.push_back(std::move(out));
  }
  return groups;
}

// The first call turns the id list into one flag per row, and later calls just look it up. With
// computers 4, 7 and 9 and the ids 7 and 20, the flags are false, true, false. As the result is
// kept, computerIds and rows must be complete before the first call. A row past the end counts as
// not reached.
bool AccessUser::reaches(std::size_t row) const {
  if (!m_reached) {
    m_reached.emplace(rows ? std::size_t(rows->size()) : 0, false);
    // Computers outside the group have no cell here.
    for (const QJsonValue& id : computerIds) {
      auto at = rows->constFind(administration::idText(id));
      if (at != rows->constEnd()) (*m_reached)[*at] = true;
    }
  }
  return row < m_reached->size() && (*m_reached)[row];
}

// An area of 600 leaves 474 for the grid; one of 200 would leave 74 and gets the minimum of 156
// instead.
int availableGridHeight(int groupsAreaHeight) {
  return std::max(groupsAreaHeight - 126, 156);
}

// A group with few computers takes only the height of its rows; a longer one stops at the
// available height.
int gridHeight(int available, int computers) {
  return std::min(available, kHeaderHeight + kRowHeight * computers + kSpaceBelow);
}

// Few users still fill the grid's width; with many, the table grows wider than the grid.
int tableWidth(int gridWidth, int users) {
  return std::max(gridWidth, kFirstColumnWidth + kUserColumnWidth * users + kScrollRoom);
}

GlimmersteadManageUsersState::GlimmersteadManageUsersState(WindowContext& ctx, AccountRequest request,
                                                           std::function<void(bool)> finish)
    : m_request(std::move(request)), m_finish(std::move(finish)), m_scope(ctx) {}

GlimmersteadManageUsersState::~GlimmersteadManageUsersState() = default;

void GlimmersteadManageUsersState::load() {
  m_scope.start([this] { return loadDocument(); }, "Manage Users", "loading access");
}

QCoro::Task<void> GlimmersteadManageUsersState::loadDocument() {
  try {
    const QJsonObject document =
        co_await models::scoped(m_request(QStringLiteral("/api/group-user-access"), std::nullopt));
    const QJsonValue revision = document.value(QLatin1String("revision"));
    if (!revision.isString()) throw std::runtime_error("the access document has no revision");
    // Groups and revision are stored only after both have passed their checks, so a malformed
    // document leaves neither behind.
    m_groups = accessGroupsOf(document);
    m_revision = revision.toString();
  } catch (const models::GlimmersteadError& e) {
    // The service's own message is shown when there is one; any other failure gets the fixed text.
    m_error = e.message;
  } catch (const std::exception&) {
    m_error = kAccessLoadFailed;
  }
  // Reached after success and after a caught failure alike, so the view does not stay in its
  // loading state.
  m_loading = false;
  emit changed();
}

bool GlimmersteadManageUsersState::allowed(const AccessUser& user, const AccessComputer& computer) const {
  if (!m_changes.isEmpty()) {
    auto it = m_changes.constFind(accessKey(user, computer));
    if (it != m_changes.constEnd()) return (*it)->second.value(QLatin1String("allowed")).toBool();
  }
  return user.reaches(computer.row);
}

// Keeps only real differences from the loaded access. Clearing a cell the user reaches adds an
// entry with allowed = false; ticking it again removes the entry, and with no others left
// canSave() is false. m_order holds the entries in the order they were made, and m_changes finds
// them by key through iterators into it, so both must be altered together.
void GlimmersteadManageUsersState::change(const AccessGroup& group, const AccessUser& user,
                                          const AccessComputer& computer, bool allowed) {
  const QString key = accessKey(user, computer);
  auto it = m_changes.find(key);
  if (allowed == user.reaches(computer.row)) {
    if (it != m_changes.end()) {
      // The list entry goes first, because the iterator to it is stored in the map entry erased
      // next.
      m_order.erase(*it);
      m_changes.erase(it);
    }
  } else {
    QJsonObject value{
        {"groupId", group.id}, {"userId", user.id}, {"computerId", computer.id}, {"allowed", allowed}};
    if (it != m_changes.end()) {
      (*it)->second = value;
    } else {
      m_order.emplace_back(key, value);
      m_changes.insert(key, std::prev(m_order.end()));
    }
  }
  emit cellsChanged();
  emit changed();
}

// Cells are frozen during a save, so the edits on screen match those being sent. They stay frozen
// after an uncertain one, since no method here clears that flag.
bool GlimmersteadManageUsersState::editable(const AccessUser& user) const {
  return !m_saving && !m_saveUncertain && !user.locked && !user.disabled;
}

bool GlimmersteadManageUsersState::canSave() const {
  return !m_loading && !m_saving && !m_saveUncertain && !m_order.empty();
}

QJsonArray GlimmersteadManageUsersState::changes() const {
  QJsonArray out;
  for (const auto& [key, value] : m_order) out.append(value);
  return out;
}

void GlimmersteadManageUsersState::save() {
  if (!canSave()) return;
  m_scope.start([this] { return saveChanges(); }, "Manage Users", "saving access");
}

// Builds the whole body before the first suspension, then sends it. The pending changes are not
// cleared, so after a failure the grid still shows what was attempted.
QCoro::Task<void> GlimmersteadManageUsersState::saveChanges() {
  m_saving = true;
  m_error.reset();
  emit changed();
  models::GlimmersteadBody changes = models::GlimmersteadBody::array();
  for (const auto& [key, value] : m_order) {
    changes.push_back(
        models::GlimmersteadBody{{"groupId", accessJson(value.value(QLatin1String("groupId")))},
                                 {"userId", accessJson(value.value(QLatin1String("userId")))},
                                 {"computerId", accessJson(value.value(QLatin1String("computerId")))},
                                 {"allowed", value.value(QLatin1String("allowed")).toBool()}});
  }
  models::GlimmersteadBody body{{"revision", m_revision.value_or(QString()).toStdString()},
                                {"changes", std::move(changes)}};
  bool saved = false;
  try {
    auto sending = m_request(QStringLiteral("/api/group-user-access"), std::move(body));
    co_await models::scoped(std::move(sending));
    saved = true;
  } catch (const models::GlimmersteadError& e) {
    m_error = e.message;
    // Even an error reported by the service counts as uncertain, which rules out a second attempt
    // from the same state.
    m_saveUncertain = true;
  } catch (const std::exception&) {
    m_error = kSaveUnconfirmed;
    m_saveUncertain = true;
  }
  m_saving = false;
  emit changed();
  // Comes last, once the flags are settled and announced, so no member is used after the callback,
  // which may close the view.
  if (saved && m_finish) m_finish(true);
}

void GlimmersteadManageUsersState::requestClose() {
  // Closing waits for a running save, whose result would otherwise go unseen; a successful one
  // finishes by itself with true, whereas closing here reports false.
  if (m_saving) return;
  if (m_finish) m_finish(false);
}

}  // namespace app::administration
