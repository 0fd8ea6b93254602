// spctl --assess --type execute APP: accepted (exit 0) only for an intact bundle
// whose stand-in seal says it was notarised; rejected (exit 3) otherwise.
#include <cstdio>
#include <string>

#include "fake_tool.h"
#include "macos_signing/keys.h"
#include "macos_signing/seal.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("spctl", argc, argv);
  bool assess = false;
  std::string type, app;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--assess" || a == "-a")
      assess = true;
    else if ((a == "--type" || a == "-t") && i + 1 < argc)
      type = argv[++i];
    else if (!a.empty() && a[0] == '-')
      continue;
    else
      app = a;
  }
  if (!assess || app.empty()) {
    std::fprintf(stderr, "System Policy Basic Command Line Utility\n");
    return 2;
  }
  macos_signing::SealInfo info;
  auto broken = macos_signing::CheckSeal(app, macos_signing::AnchorTestKey().public_key, info);
  if (broken || !info.notarized || (type != "execute" && type != "exec")) {
    std::fprintf(stderr, "%s: rejected\n", app.c_str());
    return 3;
  }
  std::fprintf(stderr, "%s: accepted\nsource=Notarized Developer ID\n", app.c_str());
  return 0;
}
