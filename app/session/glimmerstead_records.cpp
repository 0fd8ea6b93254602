/*
 * Reads device, group and account records from the server's JSON and holds no state between calls.
 * The list readers throw std::invalid_argument when the shape is wrong, whereas the field readers
 * treat a value of the wrong type as absent or convert it to text.
 */
#include "session/glimmerstead_records.h"

#include <QRegularExpression>
#include <stdexcept>

#include "core/consts.h"

namespace app::models {

// The comparison includes the type, so 1 or "true" is not a true flag. A missing key fails both
// this test and isFalseFlag, so neither is the other's negation.
bool isTrueFlag(const QJsonObject& record, const char* key) {
  return record.value(QLatin1String(key)) == QJsonValue(true);
}

bool isFalseFlag(const QJsonObject& record, const char* key) {
  return record.value(QLatin1String(key)) == QJsonValue(false);
}

std::optional<QString> recordText(const QJsonObject& record, const char* key) {
  const QJsonValue v = record.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

QJsonArray inventoryDevices(const QJsonObject& answer) {
  const QJsonValue devices = answer.value(QLatin1String("devices"));
  // A missing list is an error here, while groupList takes a missing or null one as empty.
  if (!devices.isArray()) throw std::invalid_argument("devices is no list");
  QJsonArray list = devices.toArray();
  for (const QJsonValue& v : list)
    if (!v.isObject()) throw std::invalid_argument("a device is no object");
  return list;
}

QJsonArray groupList(const QJsonObject& answer) {
  const QJsonValue groups = answer.value(QLatin1String("groups"));
  if (groups.isUndefined() || groups.isNull()) return {};
  if (!groups.isArray()) throw std::invalid_argument("groups is no list");
  QJsonArray list = groups.toArray();
  // toObject gives an empty object for anything else, so this one test refuses both non-objects
  // and ids that are no text.
  for (const QJsonValue& v : list)
    if (!v.toObject().value(QLatin1String("id")).isString())
      throw std::invalid_argument("a group id is no text");
  return list;
}

QString computerDisplayName(const QJsonObject& computer) {
  // A blank site name is passed over; "  Office " is returned as "Office". The computer name below
  // is returned untrimmed.
  if (std::optional<QString> site = recordText(computer, "siteName"); site && !site->trimmed().isEmpty())
    return site->trimmed();
  const QJsonValue pc = computer.value(QLatin1String("pcName"));
  if (pc.isUndefined() || pc.isNull()) return QStringLiteral("Remote computer");
  if (pc.isString()) return pc.toString();
  return pc.toVariant().toString();
}

std::optional<QString> peerTextOf(const QJsonObject& computer) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{6,16}$"));
  // An id of 6 to 16 digits is required: "123456" gives "123456/r@", the service host and
  // ":21216".
  const std::optional<QString> id = recordText(computer, "velmoranId");
  if (!id || !digits.match(*id).hasMatch()) return std::nullopt;
  return *id + QStringLiteral("/r@") + kServiceHost + QStringLiteral(":21216");
}

bool hasCapability(const QJsonObject& account, const char* name) {
  return isTrueFlag(account.value(QLatin1String("capabilities")).toObject(), name);
}

bool canManageUsers(const QJsonObject& account) {
  // The capability alone isn't enough; one of the two roles must accompany it. An absent role is
  // an empty optional, which equals neither text.
  return hasCapability(account, "manageUsers") &&
         (recordText(account, "role") == QStringLiteral("admin") ||
          recordText(account, "userLevel") == QStringLiteral("end_user_admin"));
}

QString accountLabel(const QJsonObject& account) {
  // Trimming only decides whether the name is blank; the name itself is returned with its spaces.
  if (std::optional<QString> name = recordText(account, "name"); name && !name->trimmed().isEmpty())
    return *name;
  return recordText(account, "email").value_or(QString());
}

}  // namespace app::models
