// The root install script: a fixed bash text into which the service puts the
// checked names and paths of one install, and the absolute path of every tool
// it runs. The script swaps the application bundle as one transaction and rolls
// everything back from its exit handler when a step fails before the commit.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace libvelmoran::platform::macos::verified_dmg {

struct PreparedInstall;

// Every program the script starts, by absolute path (kill and printf are shell
// built-ins).
struct ScriptTools {
  std::string launchctl = "/bin/launchctl";
  std::string pgrep = "/usr/bin/pgrep";
  std::string ps = "/bin/ps";
  std::string awk = "/usr/bin/awk";
  std::string grep = "/usr/bin/grep";
  std::string tr = "/usr/bin/tr";
  std::string seq = "/usr/bin/seq";
  std::string sleep = "/bin/sleep";
  std::string ditto = "/usr/bin/ditto";
  std::string mv = "/bin/mv";
  std::string cp = "/bin/cp";
  std::string rm = "/bin/rm";
  std::string chown = "/usr/sbin/chown";
  std::string chmod = "/bin/chmod";
  std::string xattr = "/usr/bin/xattr";
  std::string touch = "/usr/bin/touch";
  std::string cat = "/bin/cat";
  std::string open = "/usr/bin/open";

  // The defaults, with every tool the service's tool table knows taken from it.
  static ScriptTools standard();
};

// The script for one install; refused when a name, path or tool does not pass
// the checks that let it stand in the text unquoted-safe.
tl::expected<std::string, std::string> render_install_script(const PreparedInstall& install,
                                                             const ScriptTools& tools);

}  // namespace libvelmoran::platform::macos::verified_dmg
