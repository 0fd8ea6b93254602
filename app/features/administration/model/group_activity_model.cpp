/*
 * Reads group activity answers and turns connections and access lists into display texts. Starting
 * loads once and then repeats on a timer; all loads go through one coroutine behind the busy flag,
 * so a refresh that comes due during a load does nothing. A load first clears what is shown,
 * keeping in locals what paging needs, and fills it again from an answer that passed the shape
 * check. A failed load leaves the lists empty and an error text set.
 */
#include "features/administration/model/group_activity_model.h"

#include <QSet>
#include <chrono>
#include <stdexcept>

#include "core/scoped_task.h"
#include "core/window_context.h"

namespace app::administration {

namespace {

constexpr std::chrono::seconds kActivityRefresh{30};
const QString kActivityLoadFailed = QStringLiteral("Could not load group activity. Please try Refresh.");

QString activityText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isUndefined() || v.isNull()) return {};
  return idText(v);
}

struct ActivityPage {
  QJsonArray groups, connections;
  QString scopeRevision;
  std::optional<qint64> cursor;
};

ActivityPage activityPageOf(const QJsonObject& answer) {
  const QJsonValue revision = answer.value(QLatin1String("scopeRevision"));
  const QJsonValue groups = answer.value(QLatin1String("groups"));
  const QJsonValue connections = answer.value(QLatin1String("connections"));
  if (!revision.isString() || !groups.isArray() || !connections.isArray())
    throw std::runtime_error("malformed group activity");
  // The cursor is the one optional part: anything but an integer gives none, and the page is still
  // accepted.
  return {groups.toArray(), connections.toArray(), revision.toString(),
          integerOf(answer.value(QLatin1String("nextBefore")))};
}

}  // namespace

ConnectionRow connectionRow(const QJsonObject& c) {
  const QJsonValue user = c.value(QLatin1String("userName"));
  const QString userName =
      user.isString() && !user.toString().isEmpty() ? user.toString() : QStringLiteral("Support user");
  const QString mode = c.value(QLatin1String("mode")) == QLatin1String("files")
                           ? QStringLiteral("File transfer")
                           : QStringLiteral("Remote desktop");
  const QJsonValue started = c.value(QLatin1String("startedAt"));
  QString subtitle = userName + QStringLiteral(" · ") + mode + QLatin1Char('\n') +
                     activityTime(started.isNull() ? c.value(QLatin1String("requestedAt")) : started);
  const QJsonValue ended = c.value(QLatin1String("endedAt"));
  if (!ended.isNull() && !ended.isUndefined()) subtitle += QStringLiteral("\nEnded ") + activityTime(ended);
  return {activityText(c.value(QLatin1String("computerName"))), subtitle,
          activityText(c.value(QLatin1String("status")))};
}

QString accessLine(const QJsonObject& group, const QJsonObject& user) {
  // A missing or mistyped list reads as empty and so as no access.
  const QJsonArray ids = user.value(QLatin1String("computerIds")).toArray();
  if (ids.isEmpty()) return QStringLiteral("No computer access");
  QSet<QString> allowed;
  // Ids are compared by their texts, so the number 7 matches the text "7". With ids 3 and 1 and
  // the computers 1 "A", 2 "B", 3 "C", the line is "A, C": the group's order, not the list's.
  for (const QJsonValue& id : ids) allowed.insert(idText(id));
  QStringList names;
  for (const QJsonValue& v : group.value(QLatin1String("computers")).toArray()) {
    const QJsonObject computer = v.toObject();
    if (allowed.contains(idText(computer.value(QLatin1String("id")))))
      names << activityText(computer.value(QLatin1String("name")));
  }
  return names.join(QStringLiteral(", "));
}

GlimmersteadGroupActivityModel::GlimmersteadGroupActivityModel(WindowContext& ctx, AccountRequest request)
    : m_request(std::move(request)), m_scope(ctx) {}

GlimmersteadGroupActivityModel::~GlimmersteadGroupActivityModel() = default;

void GlimmersteadGroupActivityModel::start() {
  load(false);
  m_scope.repeat(kActivityRefresh, [this] { load(false); });
}

void GlimmersteadGroupActivityModel::load(bool older) {
  m_scope.start([this, older] { return loading(older); }, "Group Activity", "loading group activity");
}

QCoro::Task<void> GlimmersteadGroupActivityModel::loading(bool older) {
  if (m_busy) co_return;
  // The members are cleared before the request goes out, so the rows, revision and cursor needed
  // to append a page must be saved here.
  const QJsonArray remembered = m_connections;
  const std::optional<QString> rememberedRevision = m_scopeRevision;
  const std::optional<qint64> cursor = older ? m_cursor : std::nullopt;
  m_busy = true;
  m_error.reset();
  m_groups = {};
  m_connections = {};
  m_cursor.reset();
  m_scopeRevision.reset();
  emit changed();
  try {
    QString path = QStringLiteral("/api/group-activity");
    if (cursor) path += QStringLiteral("?before=") + QString::number(*cursor);
    QJsonObject answer = co_await models::scoped(m_request(path, std::nullopt));
    ActivityPage page = activityPageOf(answer);
    // With cursor 500 and revision "r1" held, an answer of "r1" is appended to the remembered
    // rows. An answer of "r2" is dropped and the newest page is asked for instead. Without a
    // cursor the page simply replaces the rows.
    const bool append = cursor && rememberedRevision == page.scopeRevision;
    if (cursor && !append) {
      // The scope changed under the older pages: the newest page alone.
      answer = co_await models::scoped(m_request(QStringLiteral("/api/group-activity"), std::nullopt));
      page = activityPageOf(answer);
    }
    QJsonArray connections = append ? remembered : QJsonArray();
    for (const QJsonValue& c : page.connections) connections.append(c);
    m_groups = page.groups;
    m_connections = connections;
    m_scopeRevision = page.scopeRevision;
    m_cursor = page.cursor;
  } catch (const models::GlimmersteadError& e) {
    m_error = e.message;
  } catch (const std::exception&) {
    // The members have stayed cleared since the start, so after a failure there is no cursor and
    // the next load, older or not, asks for the newest page.
    m_error = kActivityLoadFailed;
  }
  // Reached after a success and after both kinds of failure, so the next refresh can run.
  m_busy = false;
  emit changed();
}

}  // namespace app::administration
