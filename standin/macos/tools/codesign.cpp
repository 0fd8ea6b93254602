// codesign --verify [--deep] [--strict] [-R =REQUIREMENT | -R=REQUIREMENT] APP
// Checks the stand-in seal made by standin/macos/signing against the test anchor
// key, and the requirement's team and identifier. Exit 0 valid, 1 broken or
// unsigned, 3 valid but not satisfying the requirement.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "fake_tool.h"
#include "macos_signing/keys.h"
#include "macos_signing/seal.h"

namespace {

int Usage() {
  std::fprintf(stderr, "Usage: codesign --verify [--deep] [--strict] [-R requirement] path\n");
  return 2;
}

// Tests can make the Nth verification fail, as a check after a swap would.
bool FailThisCall() {
  const char* n = std::getenv("GLIM_FAKE_CODESIGN_FAIL_CALL");
  const std::string folder = fake_tool::LogFolder();
  if (!n || folder.empty()) return false;
  const std::string counter = folder + "/codesign.count";
  long count = 0;
  if (FILE* f = std::fopen(counter.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &count) != 1) count = 0;
    std::fclose(f);
  }
  ++count;
  if (FILE* f = std::fopen(counter.c_str(), "w")) {
    std::fprintf(f, "%ld", count);
    std::fclose(f);
  }
  return count == std::atol(n);
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("codesign", argc, argv);
  bool verify = false;
  std::string requirement, app;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verify" || a == "-v")
      verify = true;
    else if (a == "--deep" || a == "--strict")
      continue;
    else if (a == "-R" && i + 1 < argc)
      requirement = argv[++i];
    else if (a.rfind("-R", 0) == 0)
      requirement = a.substr(2);
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else if (app.empty())
      app = a;
    else
      return Usage();
  }
  if (!verify || app.empty()) return Usage();

  std::string team, identifier;
  if (!requirement.empty()) {
    static const std::regex kForm(
        R"re(=\s*anchor\s+apple\s+generic\s+and\s+certificate\s+leaf\[subject\.OU\]\s*=\s*"([^"]*)"\s+and\s+identifier\s+"([^"]*)"\s*)re");
    std::smatch m;
    if (!std::regex_match(requirement, m, kForm)) {
      std::fprintf(stderr, "codesign: couldn't parse requirement\n");
      return 1;
    }
    team = m[1];
    identifier = m[2];
  }
  macos_signing::SealInfo info;
  if (auto broken = macos_signing::CheckSeal(app, macos_signing::AnchorTestKey().public_key, info)) {
    std::fprintf(stderr, "%s\n", broken->c_str());
    return 1;
  }
  if (FailThisCall()) {
    std::fprintf(stderr, "%s: a sealed resource is missing or invalid\n", app.c_str());
    return 1;
  }
  if (!requirement.empty() && (info.team != team || info.identifier != identifier)) {
    std::fprintf(stderr, "%s: valid on disk\n%s: does not satisfy its designated Requirement\n", app.c_str(),
                 app.c_str());
    return 3;
  }
  return 0;
}
