/*
 * Turns typed texts and stored JSON into port-forward rules, with no widgets or core calls
 * involved. Input that does not fit gives an empty optional, not an exception or a partly filled
 * result. The range of a port is checked in portFieldKeeps alone; ruleToAdd asks just that the
 * text parses as an int.
 */
#include "features/port_forward/model/port_forward_rules.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace app::models {

bool portFieldKeeps(const QString& text) {
  // The alternatives go by length, then by leading digits: 65529 fits 655[0-2]\d, 65536 fits none.
  static const QRegularExpression kPort(QStringLiteral(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));
  return kPort.match(text).hasMatch();
}

std::optional<PortForward> ruleToAdd(const QString& localPort, const QString& remoteHost,
                                     const QString& remotePort) {
  bool localOk = false;
  bool remoteOk = false;
  const int local = localPort.toInt(&localOk);
  const int remote = remotePort.toInt(&remoteOk);
  if (!localOk || !remoteOk) return std::nullopt;
  const QString host = remoteHost.trimmed();
  if (!remoteHost.isEmpty() && host.isEmpty()) return std::nullopt;
  return PortForward{local, host.isEmpty() ? QStringLiteral("localhost") : host, remote};
}

std::optional<std::vector<PortForward>> storedPortForwards(const QString& recordJson) {
  // With exceptions off, bad text gives a discarded value, which the object check below turns
  // away.
  const nlohmann::json record = nlohmann::json::parse(recordJson.toStdString(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto list = record.find("port_forwards");
  if (list == record.end() || !list->is_array()) return std::nullopt;
  std::vector<PortForward> out;
  for (const nlohmann::json& entry : *list) {
    // One bad entry rejects the whole list.
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_number_integer() || !entry[1].is_string() ||
        !entry[2].is_number_integer())
      return std::nullopt;
    out.push_back(
        {entry[0].get<int>(), QString::fromStdString(entry[1].get<std::string>()), entry[2].get<int>()});
  }
  return out;
}

}  // namespace app::models
