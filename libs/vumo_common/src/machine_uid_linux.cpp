#include <fstream>
#include <sstream>

#include "machine_uid.h"

namespace vumo_common {
namespace {

// The file's first line without surrounding blanks; empty when unreadable.
std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace

tl::expected<std::string, std::string> LinuxMachineIdSource::read() {
  // systemd writes "uninitialized" while the first boot has not committed an id.
  if (std::string id = first_line(root_ / "etc/machine-id"); !id.empty() && id != "uninitialized") return id;
  if (std::string uuid = first_line(root_ / "sys/class/dmi/id/product_uuid"); !uuid.empty()) return uuid;
  return tl::unexpected(std::string("neither etc/machine-id nor the DMI product UUID is readable under ") +
                        root_.string());
}

}  // namespace vumo_common
