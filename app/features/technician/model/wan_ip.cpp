/*
 * Turns the state of the fetch and its JSON answer into the dialog's texts, with a separate line
 * for each case that has no address.
 */
#include "features/technician/model/wan_ip.h"

#include <QLocale>
#include <cmath>

#include "features/technician/model/computer_dialog_support.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

QString wanIpLastReported(double observedAtMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(observedAtMs)).toLocalTime();
  const QLocale locale = QLocale::system();
  // Hours and minutes only: some locales' short time format holds seconds.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // For example "h:mm:ss AP" becomes "h:mm AP".
  time.remove(QStringLiteral(":ss"));
  return QStringLiteral("Last reported: ") + locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) +
         QLatin1Char(' ') + locale.toString(at.time(), time);
}

WanIpScreen wanIpScreen(WanIpFetch fetch, const QJsonObject& answer) {
  WanIpScreen s;
  if (fetch == WanIpFetch::running) {
    s.text = QStringLiteral("Checking WAN IP…");
    return s;
  }
  if (fetch == WanIpFetch::failed) {
    s.text = QStringLiteral("The WAN IP could not be retrieved. Close this dialog and try again.");
    return s;
  }
  // A missing address and an empty one are the same case, and the report time is then left out
  // even if the answer holds one.
  const QString ip = jsonTextAt(answer, "ip");
  if (ip.isEmpty()) {
    s.text = QStringLiteral(
        "No WAN IP is recorded yet. It will appear after this computer checks in with Glimmerstead.");
    return s;
  }
  s.address = ip;
  // Only a true flag counts as online, so an answer without the key gets the offline note.
  if (!models::isTrueFlag(answer, "online"))
    s.offline = QStringLiteral("Computer is offline. This is its last known WAN IP.");
  const QJsonValue at = answer.value(QLatin1String("observedAt"));
  // A missing, non-numeric or infinite time leaves lastReported unset, as it cannot be converted
  // to a date.
  if (at.isDouble() && std::isfinite(at.toDouble())) s.lastReported = wanIpLastReported(at.toDouble());
  return s;
}

}  // namespace app::technician
