/*
 * Percent-encodes a value into a single URL path segment, for example "a/b" into "a%2Fb".
 */
#include "core/path_segment.h"

#include <QByteArray>
#include <QUrl>

namespace app {

QString pathSegment(const QString& value) {
  if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")) throw NotAPathSegment();
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace app
