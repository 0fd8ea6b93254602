/*
 * Builds request paths and titles from a computer's record and reads JSON answers without failing
 * on a missing or mistyped member. The readers rely on Qt's conversions, which give an empty array
 * or object for a value of another type.
 */
#include "features/technician/model/computer_dialog_support.h"

#include <QJsonArray>

#include "core/path_segment.h"
#include "features/technician/model/fleet.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

QString computerPath(const QJsonObject& computer, const QString& what) {
  try {
    return QStringLiteral("/api/devices/%1/%2").arg(pathSegment(fieldText(computer, "id")), what);
  } catch (const NotAPathSegment&) {
    // Translated so that callers meet the same error type as for a failed request.
    throw models::GlimmersteadError(QStringLiteral("The request could not be completed. Please try again."));
  }
}

QString computerTitle(const QJsonObject& computer, const QString& fallback) {
  // Trimming is just for the test: a siteName of two spaces falls through to pcName, while " Desk"
  // is returned with its space.
  for (const char* key : {"siteName", "pcName"})
    if (const QString text = fieldText(computer, key); !text.trimmed().isEmpty()) return text;
  return fallback;
}

QList<QJsonObject> jsonRows(const QJsonValue& value) {
  QList<QJsonObject> rows;
  for (const QJsonValue& item : value.toArray())
    if (item.isObject()) rows.append(item.toObject());
  return rows;
}

QJsonObject jsonObjectAt(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toObject();
}

QString jsonTextAt(const QJsonObject& object, const char* key) {
  return jsonOptionalText(object, key).value_or(QString());
}

std::optional<QString> jsonOptionalText(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  // An empty text is still a value here; jsonTextAt() gives up that difference.
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace app::technician
