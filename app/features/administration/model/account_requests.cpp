/*
 * Wraps the API client as a request function and turns JSON ids and millisecond times into display
 * text, with one integer test beneath both, so a value of the wrong type gives a fallback text and
 * not an exception.
 */
#include "features/administration/model/account_requests.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace app::administration {

AccountRequest requestsOf(std::shared_ptr<models::GlimmersteadApi> api) {
  return [api = std::move(api)](const QString& path, std::optional<models::GlimmersteadBody> body) {
    return body ? api->request(path, std::move(*body)) : api->request(path);
  };
}

std::optional<qint64> integerOf(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // Up to 2^53 = 9007199254740992 neighbouring doubles are at most one apart, so the cast is exact
  // and cannot overflow: 5.0 gives 5, while 5.5 and 1e300 give none.
  if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
  return qint64(d);
}

QString idText(const QJsonValue& id) {
  if (id.isString()) return id.toString();
  if (auto whole = integerOf(id)) return QString::number(*whole);
  // Seventeen significant digits tell any two doubles apart, so different fractional ids do not
  // share a text.
  if (id.isDouble()) return QString::number(id.toDouble(), 'g', 17);
  if (id.isBool()) return id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QStringLiteral("null");
}

QString adminDateTime(const QJsonValue& milliseconds) {
  const std::optional<qint64> ms = integerOf(milliseconds);
  if (!ms) return {};
  return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime().toString(
      QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString activityTime(const QJsonValue& milliseconds) {
  const std::optional<qint64> ms = integerOf(milliseconds);
  if (!ms) return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(at, QStringLiteral("ddd, MMM d")) + QLatin1Char(' ') +
         english.toString(at, QStringLiteral("h:mm AP"));
}

}  // namespace app::administration
