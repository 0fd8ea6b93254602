// The WAN IP dialog's texts for the one fetch of a computer's last public address.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace app::technician {

enum class WanIpFetch { running, failed, done };

struct WanIpScreen {
  QString text;                    // the line shown when there is no address
  std::optional<QString> address;  // the address, when one is recorded
  std::optional<QString> offline;  // the note of an offline computer
  std::optional<QString> lastReported;
};

WanIpScreen wanIpScreen(WanIpFetch fetch, const QJsonObject& answer);
// "Last reported: " and the local date and time of the milliseconds since 1970.
QString wanIpLastReported(double observedAtMs);

}  // namespace app::technician
