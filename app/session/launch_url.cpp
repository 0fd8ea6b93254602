/*
 * Takes launch URLs apart and checks them against the exact form expected for a peer.
 * launchUrlParts splits the text, exactQuery pins down the parameter names, and the token checks
 * compare whole values; launchUrlFits joins these steps into one yes or no. A failed step yields
 * none or false instead of a partly filled result.
 */
#include "session/launch_url.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "core/consts.h"

namespace app::models {

namespace {

// Format characters count too: an invisible one such as U+200D would otherwise make two different
// texts look alike.
bool hasControlCharacter(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return true;
  return false;
}

QString tokenPattern(const QString& prefix) {
  return QRegularExpression::escape(prefix) + QStringLiteral("[A-Za-z0-9_-]{43}");
}

bool matchesWhole(const QString& pattern, const QString& text) {
  // The pattern is anchored at both ends, so a token with extra text around it fails. The Unicode
  // option widens \s in isLaunchKey beyond ASCII white space.
  const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::UseUnicodePropertiesOption);
  return re.match(text).hasMatch();
}

}  // namespace

std::optional<LaunchUrlParts> launchUrlParts(const QString& url) {
  // Taken apart by hand: a URL library reads an authority of digits as an IPv4 address.
  static const QString scheme = QStringLiteral("glimmersteadtechnician://");
  if (!url.startsWith(scheme) || url.contains(QLatin1Char('#')) || hasControlCharacter(url))
    return std::nullopt;
  const QString rest = url.mid(scheme.size());
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (slash < 0) return std::nullopt;
  const qsizetype question = rest.indexOf(QLatin1Char('?'), slash);
  LaunchUrlParts parts;
  parts.authority = rest.left(slash);
  if (parts.authority.contains(QLatin1Char('@'))) return std::nullopt;
  parts.path = rest.mid(slash, question < 0 ? -1 : question - slash);
  // Without "?" the query stays empty, while a bare "?" yields one pair with an empty name, which
  // exactQuery then counts.
  if (question < 0) return parts;
  for (const QString& pair : rest.mid(question + 1).split(QLatin1Char('&'))) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    // Without "=" the index is -1 and left(-1) returns the whole pair, so "key" becomes a name
    // with an empty value.
    const QString name = QUrl::fromPercentEncoding(pair.left(eq).toUtf8()).toLower();
    const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
    // Checked again after decoding, because "%0A" passes the first check as plain text and only
    // here becomes a line feed.
    if (hasControlCharacter(name) || hasControlCharacter(value)) return std::nullopt;
    parts.query.append({name, value});
  }
  return parts;
}

std::optional<QList<QString>> exactQuery(const LaunchUrlParts& parts, const QList<QString>& names) {
  // Equal sizes, no unknown name and no repeat together prove that each name occurs once. For
  // "password=a&password=b" the size fits, but the second pair is refused as seen.
  if (parts.query.size() != names.size()) return std::nullopt;
  QList<QString> values(names.size());
  QSet<QString> seen;
  for (const auto& [name, value] : parts.query) {
    const qsizetype at = names.indexOf(name);
    if (at < 0 || seen.contains(name)) return std::nullopt;
    seen.insert(name);
    // Values are stored in the order of `names`, whatever their order in the URL.
    values[at] = value;
  }
  return values;
}

bool isControlToken(const QString& text) {
  return matchesWhole(tokenPattern(kControlTokenPrefix), text);
}

bool isRouteToken(const QString& text) {
  return matchesWhole(tokenPattern(kRouteTokenPrefix), text);
}

bool isLaunchKey(const QString& text) {
  return matchesWhole(QStringLiteral("[^~\\s]{1,128}~") + tokenPattern(kRouteTokenPrefix), text);
}

QString relayPath() {
  return QStringLiteral("/r@%1:21216").arg(kServiceHost);
}

bool launchUrlFits(const QString& url, const QString& peerId, bool files) {
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,16}")));
  const std::optional<LaunchUrlParts> parts = launchUrlParts(url);
  if (!parts || !digits.match(peerId).hasMatch()) return false;
  // For peer 123456789 the desktop form has authority "123456789" and the relay path; the file
  // form has authority "file-transfer" and path "/123456789" followed by the relay path.
  if (files ? (parts->authority != QLatin1String("file-transfer") ||
               parts->path != QLatin1Char('/') + peerId + relayPath())
            : (parts->authority != peerId || parts->path != relayPath()))
    return false;
  const std::optional<QList<QString>> values =
      exactQuery(*parts, {QStringLiteral("password"), QStringLiteral("key")});
  return values && isControlToken(values->at(0)) && isLaunchKey(values->at(1));
}

}  // namespace app::models
