// The rules of a port-forward tab: what a port field keeps, what "Add" makes of
// the three typed texts, and the rules stored in a computer's record.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace app::models {

// One forward from a port of this computer to a host and port the computer reaches.
struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  bool operator==(const PortForward&) const = default;
};

// Whether a port field keeps `text`: a number from 0 to 65535 without leading zeros.
bool portFieldKeeps(const QString& text);
// The rule "Add" makes of the typed texts, or none when it adds nothing: a port
// that does not parse, or a host of blanks only. An empty host is "localhost".
std::optional<PortForward> ruleToAdd(const QString& localPort, const QString& remoteHost,
                                     const QString& remotePort);
// The "port_forwards" list of a stored record (JSON text), each entry
// [local port, host, remote port]; none when the record holds no such list.
std::optional<std::vector<PortForward>> storedPortForwards(const QString& recordJson);

}  // namespace app::models
