/*
 * Strips spaces from peer ids and groups their digits for display; grouping starts from the
 * stripped text, so an id already grouped comes out the same.
 */
#include "kit/formatter/id_formatter.h"

#include <QStringList>

namespace app::common {

QString trimID(const QString& id) {
  QString trimmed = id;
  return trimmed.remove(u' ');
}

QString formatID(const QString& id) {
  QString rest = trimID(id);
  QString suffix;
  // Either suffix is two characters; the first is a backslash and an r, not a carriage return.
  if (rest.endsWith(QLatin1String("\\r")) || rest.endsWith(QLatin1String("/r"))) {
    suffix = rest.right(2);
    rest.chop(2);
  }
  bool number = false;
  (void)rest.toLongLong(&number, 10);
  if (!number) return id;
  if (rest.size() <= 3) return rest + suffix;
  QStringList groups;
  // The first group takes the remainder: 1234567890 has ten digits, so it starts with 1 and gives
  // 1 234 567 890.
  const qsizetype head = rest.size() % 3 == 0 ? 3 : rest.size() % 3;
  groups << rest.left(head);
  for (qsizetype at = head; at < rest.size(); at += 3) groups << rest.mid(at, 3);
  return groups.join(u' ') + suffix;
}

}  // namespace app::common
