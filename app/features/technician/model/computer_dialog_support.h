// What the per-computer dialogs share: the request path of one computer, the
// title they show it by, and lenient reads of the server's answers (a value of
// the wrong type reads as absent, a mistyped row as no row).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace app::technician {

// "/api/devices/{id}/<what>" with the record's `id` as one segment; an id that
// cannot be one fails as an account-server error.
QString computerPath(const QJsonObject& computer, const QString& what);
// `siteName`, else `pcName`, else `fallback`; blank texts count as absent.
QString computerTitle(const QJsonObject& computer, const QString& fallback = QStringLiteral("Computer"));

// The value as a list of objects; items that are not objects are left out.
QList<QJsonObject> jsonRows(const QJsonValue& value);
// The member as an object; anything else as the empty object.
QJsonObject jsonObjectAt(const QJsonObject& object, const char* key);
// The member when it is a text, else the empty text.
QString jsonTextAt(const QJsonObject& object, const char* key);
// The member when it is a text, else none.
std::optional<QString> jsonOptionalText(const QJsonObject& object, const char* key);

}  // namespace app::technician
