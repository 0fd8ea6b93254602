// GlimmersteadApi's QuickSupport grant: the server's answer is held to the
// QuickSupport launch-URL rules before anything is remembered or opened.
#include <QRegularExpression>

#include "core/consts.h"
#include "core/path_segment.h"
#include "session/glimmerstead_api.h"
#include "session/launch_url.h"

namespace app::models {

namespace {

bool matchesQuickSupport(const QString& pattern, const QString& text) {
  // The anchored pattern must cover the whole text, so a valid part inside a longer string, or a
  // trailing newline, is no match.
  const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
  return re.match(text).hasMatch();
}

// Splits at the first tilde: "ab=~x" is tested as "ab=" and "x". A position above zero rules out
// both a missing tilde and an empty left part.
bool isQuickSupportKey(const QString& key) {
  const qsizetype tilde = key.indexOf(QLatin1Char('~'));
  return tilde > 0 && matchesQuickSupport(QStringLiteral("[A-Za-z0-9+/=]+"), key.left(tilde)) &&
         isRouteToken(key.mid(tilde + 1));
}

}  // namespace

QCoro::Task<QString> GlimmersteadApi::connectQuickSupport(QString requestId) {
  const QString path = QStringLiteral("/api/quick-support/requests/%1/connect").arg(pathSegment(requestId));
  const QJsonObject answer = co_await request(path, GlimmersteadBody::object());
  // One error serves all the checks below, so its text doesn't tell which of them failed.
  const GlimmersteadError invalid(
      QStringLiteral("The QuickSupport authorization is invalid. Please try again."));
  const QJsonValue connection = answer.value(QLatin1String("connectionId"));
  const QJsonValue target = answer.value(QLatin1String("target"));
  const QJsonValue url = answer.value(QLatin1String("launchUrl"));
  // Types are tested first because toString would turn a number into empty text.
  if (!connection.isString() || !target.isString() || !url.isString()) throw invalid;
  if (!matchesQuickSupport(QStringLiteral("[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}"),
                           connection.toString()) ||
      !matchesQuickSupport(QStringLiteral("[0-9]{6,16}"), target.toString()))
    throw invalid;
  const std::optional<LaunchUrlParts> parts = launchUrlParts(url.toString());
  // Ties the address to the rest of the answer: its authority must equal the separately sent
  // target.
  if (!parts || parts->authority != target.toString() || parts->path != relayPath()) throw invalid;
  // Held to the link handler's reading too: password and key once each, nothing else.
  const std::optional<QList<QString>> values =
      exactQuery(*parts, {QStringLiteral("password"), QStringLiteral("key")});
  // The values follow the order of the requested names, the password at 0 and the key at 1.
  if (!values || !isControlToken(values->at(0)) || !isQuickSupportKey(values->at(1))) throw invalid;
  // The remembered address is rebuilt with the key alone; the password stays only in the returned
  // one.
  rememberQuickSupport(target.toString(), connection.toString(),
                       parts->authority + parts->path + QStringLiteral("?key=") + values->at(1));
  co_return url.toString();
}

}  // namespace app::models
