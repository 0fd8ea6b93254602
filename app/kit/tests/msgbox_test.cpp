// Message boxes by type: icon, colour, buttons, and what Enter and Escape do.
#include "kit/msgbox.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include "kit/tests/kit.h"

namespace app::common {
namespace {

using kit_test::KitWindow;

// Counts the session tabs the box closes.
class CountingCloser : public ConnectionCloser {
 public:
  void closeConnection(const std::optional<QString>&) override { ++closed; }
  int closed = 0;
};

// Receives the addresses the boxes open.
class LinkCatcher : public QObject {
  Q_OBJECT

 public:
  QStringList opened;
 public slots:
  // Must stay a slot called open: the handler is registered by that name as text, and Qt calls it
  // through the meta-object.
  void open(const QUrl& url) { opened << url.toString(); }
};

class MessageBoxes : public KitWindow {
 public:
  void SetUp() override {
    KitWindow::SetUp();
    // The boxes ask the ConnectionCloser in this container to close a tab, so the counter sees
    // their requests. The base set-up has to run first because ctx is used here.
    ctx->container().put<ConnectionCloser>(closer);
  }
  std::shared_ptr<CountingCloser> closer = std::make_shared<CountingCloser>();
  const QUuid session = QUuid::createUuid();
};

TEST_F(MessageBoxes, TypesPickIconColourButtonsAndKeys) {
  // nothing leaves the box open and the tab alone, dismisses removes just the box, and closesTab
  // removes the box and closes the tab once.
  enum Effect { nothing, dismisses, closesTab };
  const struct Case {
    const char* type;
    const char* title;
    const char* link;
    const char* icon;  // "" for none
    QRgb colour;
    QStringList buttons;
    Effect enter, escape;
  } cases[] = {
      {"error", "Error", "", "cancel", 0xFFE04F5F, {"OK"}, closesTab, nothing},
      {"input-password", "Password", "", "", 0xFFAD448E, {"Cancel", "OK"}, closesTab, dismisses},
      {"wait-remote-accept-nook", "Wait", "", "hourglass_empty", 0xFF2C8CFF, {"Cancel"}, nothing, dismisses},
      {"success", "Done", "", "check_circle", 0xFF32BEA6, {"Cancel"}, nothing, dismisses},
      {"restarting", "Restarting", "", "", 0xFF2C8CFF, {"OK"}, closesTab, nothing},
      {"custom-nocancel-info", "Note", "", "info", 0xFF2C8CFF, {"OK"}, dismisses, nothing},
      {"connecting", "Connecting", "", "", 0xFF2C8CFF, {"Cancel"}, nothing, dismisses},
      {"re-input-password", "Again", "", "cancel", 0xFFE04F5F, {"Cancel", "OK"}, closesTab, dismisses},
      {"on-uac", "Elevated", "", "admin_panel_settings", 0xFF2C8CFF, {"Cancel", "OK"}, closesTab, dismisses},
      {"error-hasclose",
       "Failed",
       "https://example.invalid/help",
       "cancel",
       0xFFE04F5F,
       {"Open link", "Close", "OK"},
       closesTab,
       nothing},
  };
  for (const auto& c : cases) {
    // A key may remove the box, so both keys get a newly opened one with the counter back at 0:
    // ten types make twenty boxes.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
      SCOPED_TRACE(std::string(c.type) + (key == Qt::Key_Return ? " Enter" : " Escape"));
      closer->closed = 0;
      msgBox(*ctx, manager(), session, c.type, c.title, "some text", c.link);
      // The tag is how the box is found again, so it has to be built from the same five values
      // that msgBox received.
      const QString tag = msgBoxTag(session, c.type, c.title, "some text", c.link);
      QWidget* box = manager().dialogOf(tag);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(buttonTexts(box), c.buttons);
      auto* icon = box->findChild<QLabel*>("msgboxIcon");
      // A box without an icon label yields a null QString, which compares equal to the table's ""
      // for none.
      EXPECT_EQ(icon ? icon->property("iconName").toString() : QString(), c.icon);
      EXPECT_EQ(msgboxColor(c.type).rgba(), c.colour);

      QTest::keyClick(box, Qt::Key(key));
      const Effect expected = key == Qt::Key_Return ? c.enter : c.escape;
      EXPECT_EQ(closer->closed, expected == closesTab ? 1 : 0);
      // For "error", Escape expects nothing, so the box must still exist and the count is 0; Enter
      // expects closesTab, so the box is gone and the count is 1.
      EXPECT_EQ(manager().existing(tag), expected == nothing);
      // Removes a box that the key left open, as the pass for the second key uses the same tag
      // again.
      manager().dismissAll();
    }
  }
}

TEST_F(MessageBoxes, ReconnectOnlyForConnectionErrorsWithACountDown) {
  int reconnects = 0;
  MsgBoxOptions options;
  options.reconnect = [&](OverlayDialogManager&, QUuid, bool forceRelay) {
    EXPECT_FALSE(forceRelay);
    ++reconnects;
  };
  // A reconnect callback alone adds no button; the countdown set further down is what brings it.
  msgBox(*ctx, manager(), session, "error", "Connection Error", "lost", "", options);
  EXPECT_EQ(buttonTexts(manager().dialogOf(msgBoxTag(session, "error", "Connection Error", "lost", ""))),
            QStringList{"OK"});

  options.reconnectTimeout = 5;
  // The first box has not been dismissed, so this call with the same tag must still end in a box
  // that shows the new options.
  msgBox(*ctx, manager(), session, "error", "Connection Error", "lost", "", options);
  QWidget* box = manager().dialogOf(msgBoxTag(session, "error", "Connection Error", "lost", ""));
  EXPECT_EQ(buttonTexts(box), (QStringList{"Reconnect (5s)", "OK"}));
  QPushButton* reconnect = button(box, "Reconnect (5s)");
  QTest::mouseClick(reconnect, Qt::LeftButton);
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(reconnect->isEnabled());

  // A custom "OK" replaces closing the tab.
  int submitted = 0;
  MsgBoxOptions custom;
  custom.onSubmit = [&] { ++submitted; };
  msgBox(*ctx, manager(), session, "info", "Title", "text", "", custom);
  QTest::keyClick(manager().dialogOf(msgBoxTag(session, "info", "Title", "text", "")), Qt::Key_Return);
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(closer->closed, 0);
}

TEST_F(MessageBoxes, TextsAreTranslatedPieceByPieceAndLinksLoseTrailingPunctuation) {
  // The stand-in knows "network_error_tip"; every other text comes back as it is.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Failed to connect: timeout", "Failed to connect: timeout"},
      {"Failed", "Failed"},
      {"network_error_tip", "Please check your network connection, then click retry."},
      {"network_error_tip now", "Please check your network connection, then click retry. now"},
      {"see network_error_tip", "see network_error_tip"},
  };
  // A known key is replaced when it leads the text, with the rest kept: "network_error_tip now"
  // ends in " now", while in "see network_error_tip" the key comes later and stays.
  for (const auto& c : cases) EXPECT_EQ(translateMsgboxText(*ctx, c.text), c.shown) << c.text;

  EXPECT_EQ(linkTarget("https://a.invalid/x."), "https://a.invalid/x");
  EXPECT_EQ(linkTarget("https://a.invalid/x?!,"), "https://a.invalid/x");
  EXPECT_EQ(linkTarget("https://a.invalid/x"), "https://a.invalid/x");

  LinkCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  QLabel* label = createDialogContent("Read https://a.invalid/help. Then retry.");
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  // Emitting the signal takes the place of a click on the link. It carries the full stop from the
  // text, and the handler must receive the address without it.
  emit label->linkActivated("https://a.invalid/help.");
  // The catcher is a local object, so the handler is taken off before it goes out of scope.
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.opened, QStringList{"https://a.invalid/help"});
  delete label;
  QLabel* plain = createDialogContent("no address here");
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  delete plain;
}

TEST_F(MessageBoxes, InsecureConnectionAsksToContinueOrDisconnect) {
  msgBox(*ctx, manager(), session, "insecure-connection", "Insecure", "text", "");
  const QString tag = msgBoxTag(session, "insecure-connection", "Insecure", "text", "");
  EXPECT_EQ(buttonTexts(manager().dialogOf(tag)), (QStringList{"Continue", "Disconnect"}));
  QTest::keyClick(manager().dialogOf(tag), Qt::Key_Escape);
  // Waits on the event loop, since the tab need not be closed yet when keyClick returns. Escape
  // closes the tab here, which it does for none of the types in the first table.
  EXPECT_TRUE(runner_test::spinUntil([&] { return closer->closed == 1; }));
  EXPECT_FALSE(manager().existing(tag));
}

}  // namespace
}  // namespace app::common

#include "msgbox_test.moc"
