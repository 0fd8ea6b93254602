// Where the macOS tools and fixed system folders are. Production code uses the
// defaults; tests point the tools at fakes and the folders under a temporary root.
#pragma once

#include <string>
#include <string_view>

namespace macos_paths {

struct ToolPaths {
  std::string codesign = "/usr/bin/codesign";
  std::string spctl = "/usr/sbin/spctl";
  std::string ditto = "/usr/bin/ditto";
  std::string plist_buddy = "/usr/libexec/PlistBuddy";
  std::string open = "/usr/bin/open";
  std::string launchctl = "/bin/launchctl";
  std::string sudo = "/usr/bin/sudo";
  std::string pgrep = "/usr/bin/pgrep";
  std::string pkill = "/usr/bin/pkill";
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string chmod = "/bin/chmod";
  std::string mktemp = "/usr/bin/mktemp";
  std::string chown = "/usr/sbin/chown";
  std::string xattr = "/usr/bin/xattr";
  std::string sleep = "/bin/sleep";
  std::string route = "/sbin/route";
  std::string networksetup = "/usr/sbin/networksetup";

  // Every tool under its own base name in one folder (the fakes of the tests).
  static ToolPaths in_folder(std::string_view folder) {
    ToolPaths t;
    for (std::string* p :
         {&t.codesign, &t.spctl, &t.ditto, &t.plist_buddy, &t.open, &t.launchctl, &t.sudo, &t.pgrep, &t.pkill,
          &t.hdiutil, &t.chmod, &t.mktemp, &t.chown, &t.xattr, &t.sleep, &t.route, &t.networksetup}) {
      *p = std::string(folder) + p->substr(p->rfind('/'));
    }
    return t;
  }
};

// Fixed absolute system paths (/Applications, /Library, /dev/console, ...) seen
// through a prefix: empty in production, a temporary folder in tests.
struct SystemRoot {
  std::string prefix;

  std::string operator()(std::string_view absolute) const { return prefix + std::string(absolute); }
};

}  // namespace macos_paths
