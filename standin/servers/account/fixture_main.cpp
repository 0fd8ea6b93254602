// The account stand-in in fixture mode as a program of its own, for `make run`
// and the tour: prints its origin and CA file, then serves until it is told to
// stop (SIGINT or SIGTERM). Sign-in e-mails are printed instead of sent.
#include <csignal>
#include <cstdio>
#include <thread>

#include "standin_account/account_fixture.h"
#include "standin_account/account_server.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
  stopping = 1;
}

}  // namespace

int main() {
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  standin::AccountServer server(standin::FixtureMode{});
  std::printf("origin %s\nca %s\n", server.origin().c_str(), server.caFile().c_str());
  std::printf("account %s, password %s (%s asks for the code %s)\n", standin::kFixtureEmail,
              standin::kFixturePassword, standin::kFixtureTwoStepEmail, standin::kFixtureTwoStepCode);
  std::fflush(stdout);
  std::string mailed;
  while (!stopping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (std::string link = server.lastEmailLink(); link != mailed) {
      mailed = link;
      std::printf("sign-in e-mail: open %s\n", link.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
