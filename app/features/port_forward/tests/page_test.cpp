// A port-forward page against the stand-in's computers: the add row, tunnels
// that carry bytes to the computer's echo service, removal, the banner, and RDP mode.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "features/port_forward/tests/support.h"
#include "features/port_forward/view/port_forward_page.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace page_test {

using app::views::PortForwardPage;
using app::views::PortForwardPageOptions;
using pf_test::kPeer;

class PortForwardPageView : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(pf_test::useComputers(dir));
    ASSERT_TRUE(window.initialised);
  }
  void TearDown() override {
    page.reset();
    runner_test::drain();
    standin_reset();
  }
  // Opens the page and waits until the computer let the session in.
  void open(bool rdp = false) {
    PortForwardPageOptions o;
    o.id = kPeer;
    o.isRDP = rdp;
    page = std::make_unique<PortForwardPage>(window.ctx, o);
    page->resize(800, 400);
    page->show();
    // The peer info is set once the session is in, so the tests start from a connected page.
    ASSERT_TRUE(runner_test::spinUntil([&] { return page->ffi()->ffiModel->peerInfo->isSet.value(); }));
  }
  QLineEdit* field(const char* name) const { return page->findChild<QLineEdit*>(name); }
  void type(const char* name, const QString& text) const {
    // keyClicks types into what is already there, so the field is emptied first. Typing key by key
    // runs the port filter after every character.
    field(name)->clear();
    QTest::keyClicks(field(name), text);
  }
  void click(const char* name) const { page->findChild<QPushButton*>(name)->click(); }
  int ruleRows() const {
    int n = 0;
    // Counts the visible rows by their remove buttons, as each rule row has one.
    for (auto* b : page->findChildren<QPushButton*>("removePortForward")) n += b->isVisible() ? 1 : 0;
    return n;
  }

  QTemporaryDir dir;
  // Declared before the page, so it is destroyed after it: the page refers to this window's
  // context.
  pf_test::Window window;
  std::unique_ptr<PortForwardPage> page;
};

TEST_F(PortForwardPageView, PortFieldsEmptyOnAnEditTheFilterDoesNotKeep) {
  open();
  // "70000" is kept as far as "7000" and emptied by the fifth digit. The rows with a start text
  // show that a bad key drops the whole text and not just that key: "65535" and "1" make "655351",
  // which leaves nothing.
  const struct {
    const char* start;
    const char* typed;
    const char* left;
  } cases[] = {{"", "7000", "7000"}, {"", "70000", ""}, {"", "65535", "65535"}, {"", "65536", ""},
               {"", "0", "0"},       {"", "01", ""},    {"22", "a", ""},        {"65535", "1", ""}};
  for (const auto& c : cases) {
    for (const char* name : {"localPortField", "remotePortField"}) {
      field(name)->setText(c.start);
      QTest::keyClicks(field(name), c.typed);
      EXPECT_EQ(field(name)->text(), c.left) << name << " " << c.start << "+" << c.typed;
    }
  }
  type("remoteHostField", "any host: 01");
  EXPECT_EQ(field("remoteHostField")->text(), "any host: 01") << "the host has no filter";
}

TEST_F(PortForwardPageView, ARuleToLocalhostCarriesBytesToTheComputerUntilItIsRemoved) {
  open();
  EXPECT_FALSE(page->bannerShown()) << "no rules yet";
  EXPECT_EQ(ruleRows(), 0);
  // A port that was free a moment ago, so that the tunnel can listen there and runs do not collide
  // on a fixed number.
  const int port = pf_test::freePort();
  type("localPortField", QString::number(port));
  type("remotePortField", "22");
  click("addPortForward");
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->rules().size() == 1 && ruleRows() == 1; }));
  EXPECT_EQ(page->rules()[0], (app::models::PortForward{port, "localhost", 22}))
      << "an empty host is localhost";
  EXPECT_TRUE(page->bannerShown());
  for (const char* name : {"localPortField", "remoteHostField", "remotePortField"})
    EXPECT_TRUE(field(name)->text().isEmpty()) << name;
  // Port 22 of the computer is an echo service, so getting the same text back shows that bytes
  // went both ways.
  EXPECT_EQ(pf_test::roundTrip(port, "through the tunnel"), "through the tunnel");

  click("removePortForward");
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->rules().empty() && ruleRows() == 0; }));
  EXPECT_FALSE(page->bannerShown()) << "the last rule went";
  // The row going away is not enough: the listener itself has to be closed.
  EXPECT_TRUE(pf_test::refused(port));
}

TEST_F(PortForwardPageView, InputThatAddsNothingOrFailsKeepsTheTypedTexts) {
  open();
  app::testing::LogCapture log;
  // Blanks as host: nothing is asked of the core.
  type("localPortField", "8022");
  type("remoteHostField", "   ");
  type("remotePortField", "22");
  click("addPortForward");
  // Gives a call that was wrongly started the chance to show up; without it the empty log below
  // would prove little.
  runner_test::drain();
  EXPECT_TRUE(pf_test::calls("session_add_port_forward").empty());
  // Port 0 passes the filter and goes to the core as it is; the core refuses it.
  type("localPortField", "0");
  // The remote port still holds "22" from the first attempt, so the rule sent is 0, "db", 22.
  type("remoteHostField", "db");
  click("addPortForward");
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return !log.matching("[Port Forward] Failed to add").isEmpty(); }));
  const auto sent = pf_test::calls("session_add_port_forward");
  // Exactly one call also confirms that the attempt with the blank host sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["localPort"], 0);
  // The page clears its fields after a success, so a refused rule stays there to be corrected.
  EXPECT_EQ(field("localPortField")->text(), "0");
  EXPECT_EQ(field("remoteHostField")->text(), "db");
  EXPECT_EQ(field("remotePortField")->text(), "22");
  EXPECT_TRUE(page->rules().empty());
}

TEST_F(PortForwardPageView, RdpModeShowsTheBannerReadsNoRulesAndNewRdpReachesTheComputer) {
  open(true);
  EXPECT_TRUE(page->bannerShown());
  // RDP mode builds no add row, so the field does not exist at all.
  EXPECT_EQ(field("localPortField"), nullptr);
  EXPECT_TRUE(pf_test::calls("main_get_peer_sync").empty()) << "the stored rules are never read";
  click("newRdp");
  ASSERT_TRUE(runner_test::spinUntil([&] {
    // The log is fetched afresh on each turn, as the request reaches the computer some time after
    // the click.
    for (const auto& entry : pf_test::inputLog(kPeer))
      if (entry.value("action", "") == "new_rdp") return true;
    return false;
  }));
  EXPECT_EQ(pf_test::calls("session_add_sync").at(0)["isRdp"], true);
}

TEST_F(PortForwardPageView, StoredRulesShowWhenThePageOpensAndGoWithTheSession) {
  open();
  const int port = pf_test::freePort();
  type("localPortField", QString::number(port));
  type("remoteHostField", "127.0.0.1");
  type("remotePortField", "22");
  click("addPortForward");
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->rules().size() == 1; }));
  // Taken before the reset, because the page and its session pointer are gone afterwards.
  const QUuid first = page->ffi()->sessionId;
  page.reset();
  ASSERT_TRUE(runner_test::spinUntil([&] {
    // Matched by session id in its form without braces, so that a close of another session would
    // not count.
    for (const auto& call : pf_test::calls("session_close"))
      if (call.value("sessionId", "") == first.toString(QUuid::WithoutBraces).toStdString()) return true;
    return false;
  }));
  EXPECT_TRUE(pf_test::refused(port)) << "the tunnel closed with its session";
  open();
  // No wait for the rules is needed: the constructor reads the record before it returns.
  ASSERT_EQ(page->rules().size(), 1u) << "read from the record at the first build";
  EXPECT_EQ(page->rules()[0].remoteHost, "127.0.0.1");
  EXPECT_TRUE(page->bannerShown());
  // The second session has to listen on the same port again, with no rule typed this time.
  EXPECT_EQ(pf_test::roundTrip(port, "again"), "again");
}

}  // namespace page_test
