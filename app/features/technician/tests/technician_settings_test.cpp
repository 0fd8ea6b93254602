// The technician settings dialog: the Mac keys' saved mapping as the core's
// local options hold it, a write the core refuses, and the tabs by role.
#include <QComboBox>
#include <QMap>

#include "features/technician/model/technician_settings.h"
#include "features/technician/view/technician_settings_dialog.h"
#include "sharing_support.h"
#include "testing/bridge_support.h"

namespace technician_test {
namespace {

using app::technician::savedMapping;

// A key's own stored value wins if that key may have it; otherwise the default target is used.
// Names are matched by case, so "Shift" gives the default, and "fn" is refused for option and
// command. The older-style "Y" option turns command into "windows" only when command has no valid
// value of its own: with "alt" stored the result is "alt", with "fn" it is "windows".
TEST(SavedMapping, WhatEachStoredValueGives) {
  const struct {
    QMap<QString, QString> options;
    QString code, defaultTarget, mapping;
  } cases[] = {
      {{}, "function", "fn", "fn"},
      {{}, "control", "control", "control"},
      {{}, "option", "alt", "alt"},
      {{}, "command", "control", "control"},
      {{{"glimmerstead-mac-function-key", "fn"}}, "function", "fn", "fn"},
      {{{"glimmerstead-mac-option-key", "fn"}}, "option", "alt", "alt"},
      {{{"glimmerstead-mac-control-key", "shift"}}, "control", "control", "shift"},
      {{{"glimmerstead-mac-control-key", "Shift"}}, "control", "control", "control"},
      {{{"glimmerstead-mac-option-key", "meta"}}, "option", "alt", "alt"},
      {{{"glimmerstead-cmd-windows-key", "Y"}}, "command", "control", "windows"},
      {{{"glimmerstead-cmd-windows-key", "Y"}, {"glimmerstead-mac-command-key", "alt"}},
       "command",
       "control",
       "alt"},
      {{{"glimmerstead-cmd-windows-key", "Y"}, {"glimmerstead-mac-command-key", "fn"}},
       "command",
       "control",
       "windows"},
      {{{"glimmerstead-cmd-windows-key", "Y"}}, "option", "alt", "alt"},
      {{{"glimmerstead-cmd-windows-key", "y"}}, "command", "control", "control"},
  };
  for (const auto& c : cases) {
    // A key that isn't in the map reads as an empty string, which stands for an option never
    // stored.
    auto read = [&](const QString& key) { return c.options.value(key); };
    EXPECT_EQ(savedMapping(read, c.code, c.defaultTarget), c.mapping)
        << c.code.toStdString() << " " << QStringList(c.options.keys()).join(",").toStdString();
  }
}

class SettingsDialog : public SignedInDialogs {
 protected:
  // Opens the dialog and returns it, or null if it doesn't appear, so callers check the result.
  QWidget* show(bool admin) {
    shownTask.emplace(app::technician::showTechnicianSettings(*ctx, model().client(), admin));
    return dialogNamed("settingsDialog");
  }
  // Holds the task of the latest show(). The next show() replaces it, so the dialog before has to
  // be closed first.
  std::optional<QCoro::Task<std::optional<QVariant>>> shownTask;
};

TEST_F(SettingsDialog, MenusShowTheStoredMappingAndAFailedWriteKeepsIt) {
  open();
  // Both options are written before the dialog opens, so its menus start from them.
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetLocalOption("glimmerstead-cmd-windows-key", "Y")));
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetLocalOption("glimmerstead-mac-option-key", "fn")));
  QWidget* d = show(false);
  ASSERT_TRUE(d);
  // Looks the menu up afresh on each call, so no pointer is kept across a save.
  auto menu = [&](const char* code) { return in<QComboBox>(d, QString("mac-key-") + code); };
  EXPECT_EQ(menu("function")->currentText(), "Fn");
  EXPECT_EQ(menu("control")->currentText(), "Control");
  // The stored "fn" is not valid for the option key, so its default shows.
  EXPECT_EQ(menu("option")->currentText(), "Alt");
  EXPECT_EQ(menu("command")->currentText(), "Windows key");
  EXPECT_EQ(menu("function")->count(), 5);
  EXPECT_EQ(menu("command")->count(), 4);

  // From here the core answers each write of a local option with an error.
  app::testing::configureCore(
      {{"main_set_local_option", {{"error", {{"code", "io"}, {"message", "disk full"}}}}}});
  choose(menu("command"), "shift");
  // The menu is enabled again once the write has ended, whether it failed or not.
  ASSERT_TRUE(waitUntil([&] { return menu("command")->isEnabled(); }));
  // The choice is taken back, so the menu shows what is really stored.
  EXPECT_EQ(menu("command")->currentText(), "Windows key");
  EXPECT_EQ(shown(d, "settingsError"), "Could not save the keyboard setting.");
  EXPECT_TRUE(in<QPushButton>(d, "settingsOk")->isEnabled());

  // Takes the error away again; the same choice now goes through and clears the message.
  app::testing::configureCore({{"main_set_local_option", nullptr}});
  choose(menu("command"), "shift");
  ASSERT_TRUE(waitUntil([&] { return menu("command")->isEnabled(); }));
  EXPECT_EQ(menu("command")->currentText(), "Shift");
  EXPECT_TRUE(shown(d, "settingsError").isEmpty());
  // Stored under the command key's own option, which takes precedence over the "Y" written above.
  EXPECT_EQ(ctx->bind().mainGetLocalOption("glimmerstead-mac-command-key"), "shift");
  in<QPushButton>(d, "settingsOk")->click();
  EXPECT_TRUE(waitUntil([&] { return top() == nullptr; }));
}

// Opens the dialog once for each role. An administrator gets one tab more and the button for
// updating hosts.
TEST_F(SettingsDialog, TabsByRoleAndThePagesKeepTheirPlace) {
  open();
  for (bool admin : {false, true}) {
    QWidget* d = show(admin);
    ASSERT_TRUE(d);
    QStringList tabs;
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->objectName().startsWith("settingsTab-")) tabs << b->text();
    EXPECT_EQ(tabs, admin ? QStringList({"General", "File", "Invite Links", "Admin"})
                          : QStringList({"General", "File", "Invite Links"}));
    // For other technicians the button isn't created at all, so the lookup gives null, not a
    // hidden widget.
    EXPECT_EQ(in<QPushButton>(d, "settingsUpdateHosts") != nullptr, admin);
    in<QPushButton>(d, "settingsOk")->click();
    // The dialog must be gone before the next round, or show() could find the old one.
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr; }));
  }
}

}  // namespace
}  // namespace technician_test
