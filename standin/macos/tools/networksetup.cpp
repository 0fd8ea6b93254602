// networksetup -getmacaddress DEVICE: the device's hardware address as the real
// tool prints it, read from <GLIM_TEST_ROOT>/sys/class/net/DEVICE/address (the
// system's own when no root is set). An unknown device fails as the real tool does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("networksetup", argc, argv);
  if (argc != 3 || std::string(argv[1]) != "-getmacaddress") {
    std::fputs("Usage: networksetup -getmacaddress <hardwareport or device name>\n", stderr);
    return 4;
  }
  const std::string device = argv[2];
  const char* root = std::getenv("GLIM_TEST_ROOT");
  std::ifstream in(std::string(root ? root : "") + "/sys/class/net/" + device + "/address", std::ios::binary);
  if (device.empty() || device.find('/') != std::string::npos || !in) {
    std::printf("%s is not a hardware port or a network service.\n** Error: The parameters were not valid.\n",
                device.c_str());
    return 4;
  }
  std::string address(std::istreambuf_iterator<char>(in), {});
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  std::printf("Ethernet Address: %s (Device: %s)\n", address.c_str(), device.c_str());
  return 0;
}
