// Which settings pages show by the build's hide options, and what the toolbar
// switches of the General page write in standard and custom clients.
#include <gtest/gtest.h>

#include "features/settings/model/settings_rules.h"
#include "testing/home_window.h"

namespace settings_test {
namespace {

using app::models::SettingsTabKey;
using app::settings::OptionWrite;
using home_test::json;

// Gives the tests below the window fixture under a suite name of their own; the body is empty
// because the shared set-up is enough.
class Rules : public home_test::HomeWindow {};

TEST_F(Rules, HideOptionsTakeTheirPagesAway) {
  const struct {
    const char *general, *security;
    QList<SettingsTabKey> keys;
  } rows[] = {
      {"",
       "",
       {SettingsTabKey::general, SettingsTabKey::safety, SettingsTabKey::display, SettingsTabKey::account}},
      {"Y", "", {SettingsTabKey::safety, SettingsTabKey::display, SettingsTabKey::account}},
      {"", "Y", {SettingsTabKey::general, SettingsTabKey::display, SettingsTabKey::account}},
      {"Y", "Y", {SettingsTabKey::display, SettingsTabKey::account}},
      // Only "Y" hides.
      {"y",
       "true",
       {SettingsTabKey::general, SettingsTabKey::safety, SettingsTabKey::display, SettingsTabKey::account}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.general) + "/" + row.security);
    // Every row sends both options, the empty ones too, so nothing set by an earlier row can carry
    // over into this one.
    ASSERT_TRUE(standin_configure(
        json{{"buildin", {{"hide-general-settings", row.general}, {"hide-security-settings", row.security}}}}
            .dump()
            .c_str()));
    // QList equality compares order as well as content, so a page that changed places would fail
    // here too.
    EXPECT_EQ(app::settings::tabKeys(*ctx), row.keys);
  }
}

TEST_F(Rules, MainMonitorSwitchOffTakesTheMinimisedOneWithIt) {
  const QString main = app::settings::kMonitorSwitchMain;
  const QString min = app::settings::kMonitorSwitchMin;
  const QString dock = app::settings::kMultiEdgeDock;
  const struct {
    bool custom;
    QString key;
    bool on;
    // The writes in the order they must come, the main switch before the minimised one. Off is
    // written as "" in a standard client and as "N" in a custom one.
    std::vector<OptionWrite> writes;
  } rows[] = {
      {false, main, true, {{main, "Y"}}},
      {false, main, false, {{main, ""}, {min, ""}}},
      {true, main, false, {{main, "N"}, {min, "N"}}},
      {false, min, false, {{min, ""}}},
      {false, min, true, {{min, "Y"}}},
      {false, dock, true, {{dock, "Y"}}},
      {true, dock, false, {{dock, "N"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key.toStdString() + (row.on ? " on" : " off") + (row.custom ? " custom" : ""));
    // The client kind is asked once per window.
    TearDown();
    // gtest has already run SetUp before the body and runs TearDown after it, so calling the two
    // in this order keeps them paired.
    SetUp();
    if (row.custom) home_test::answer({{"is_custom_client", true}});
    EXPECT_EQ(app::settings::otherCardWrites(*ctx, row.key, row.on), row.writes);
  }
}

}  // namespace
}  // namespace settings_test
