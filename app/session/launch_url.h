// The rules every launch URL of the account server is held to: `connect`,
// QuickSupport and session recovery take one apart the same way and compare
// whole tokens. The query is split on its raw "&" and first "=" before
// anything is decoded, as the link handler splits it, so an encoded "&" or
// "=" in a value never adds or changes a parameter; names are compared as the
// handler reads them, lower-cased.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace app::models {

struct LaunchUrlParts {
  QString authority;  // as written
  QString path;       // as written
  // Names decoded and lower-cased, values decoded, in their order.
  QList<QPair<QString, QString>> query;
};

// The parts of a URL of the launch scheme (exactly as spelled, lower case)
// with no fragment, no user info and no control character; none otherwise.
std::optional<LaunchUrlParts> launchUrlParts(const QString& url);

// The value of each of `names`, when the query holds exactly those names,
// each once.
std::optional<QList<QString>> exactQuery(const LaunchUrlParts& parts, const QList<QString>& names);

// The account server's fixed kind prefix and 43 URL-safe base64 characters.
bool isControlToken(const QString& text);
bool isRouteToken(const QString& text);
// A key part of 1 to 128 characters that are neither "~" nor white space,
// "~", and a whole route token.
bool isLaunchKey(const QString& text);

// "/r@<service host>:21216".
QString relayPath();

// Whether a `connect` answer's launch URL is the grant for this peer in the
// asked form: the desktop or file-transfer form, the peer's own authority or
// path, and `password` and `key` once each, nothing else.
bool launchUrlFits(const QString& url, const QString& peerId, bool files);

}  // namespace app::models
