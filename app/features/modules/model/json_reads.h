// Reads of the account server's module records that treat a missing or
// mistyped member as absent.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <optional>

namespace app::modules {

inline bool isNumber(const QJsonValue& v) {
  return v.isDouble() && std::isfinite(v.toDouble());
}
inline std::optional<double> number(const QJsonValue& v) {
  return isNumber(v) ? std::optional<double>(v.toDouble()) : std::nullopt;
}
inline bool isTrue(const QJsonValue& v) {
  return v.isBool() && v.toBool();
}
inline bool isFalse(const QJsonValue& v) {
  return v.isBool() && !v.toBool();
}
inline QString textOf(const QJsonValue& v) {
  return v.isString() ? v.toString() : QString();
}
inline QJsonObject objectOf(const QJsonValue& v) {
  return v.isObject() ? v.toObject() : QJsonObject();
}
inline QJsonArray listOf(const QJsonValue& v) {
  return v.isArray() ? v.toArray() : QJsonArray();
}
// The text of a value as the screen shows it (numbers without a fraction as integers).
inline QString displayText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (isNumber(v)) {
    const double d = v.toDouble();
    if (d == std::floor(d) && std::fabs(d) < 9e15) return QString::number(qint64(d));
    return QString::number(d);
  }
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString();
}

}  // namespace app::modules
