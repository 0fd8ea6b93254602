// route -n get default: the default route as the real tool prints it, taken
// from the routing table the host keeps in <GLIM_TEST_ROOT>/proc/net/route
// (the system's own table when no root is set). Without a default route it
// fails as the real tool does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_tool.h"

namespace {

std::string RoutingTable() {
  const char* root = std::getenv("GLIM_TEST_ROOT");
  return std::string(root ? root : "") + "/proc/net/route";
}

// The table's gateway is the address's bytes in memory order, in hexadecimal.
std::string Dotted(const std::string& hex) {
  const unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
  return std::to_string(value & 0xff) + "." + std::to_string((value >> 8) & 0xff) + "." +
         std::to_string((value >> 16) & 0xff) + "." + std::to_string((value >> 24) & 0xff);
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("route", argc, argv);
  if (argc != 4 || std::string(argv[1]) != "-n" || std::string(argv[2]) != "get" ||
      std::string(argv[3]) != "default") {
    std::fputs("usage: route [-n] get default\n", stderr);
    return 64;
  }
  std::ifstream table(RoutingTable());
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    if (!(fields >> iface >> destination >> gateway) || destination != "00000000") continue;
    std::printf(
        "   route to: default\n"
        "destination: default\n"
        "       mask: default\n"
        "    gateway: %s\n"
        "  interface: %s\n"
        "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n"
        " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
        "       0         0         0         0         0         0      1500         0 \n",
        Dotted(gateway).c_str(), iface.c_str());
    return 0;
  }
  std::fputs("route: writing to routing socket: not in table\n", stderr);
  return 1;
}
