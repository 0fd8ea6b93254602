// The folder picker's and the DDNS panel's states against scripted exchanges.
#include "features/modules/model/ddns_state.h"
#include "features/modules/model/folder_picker_state.h"

#include <QJsonArray>
#include <deque>

#include "core/clock.h"
#include "features/modules/tests/modules_support.h"

namespace modules_test {
namespace {

using app::modules::DdnsState;
using app::modules::FolderPickerState;

// Stands in for the folder service. The function from fn() captures this object, so a Listings
// must outlive the picker that uses it; declaring it first in the test sees to that.
struct Listings {
  app::models::FakeClock clock;
  std::vector<QString> asked;
  bool fail = false;
  FolderPickerState::ListFolders fn() {
    return [this](QString path) -> QCoro::Task<QJsonObject> {
      asked.push_back(path);
      // Suspends the listing until the test moves the clock by a second, which lets it look at the
      // picker while a load is still running.
      co_await app::models::Sleep(clock, 1s);
      // Read after the wait, so the value at the moment the clock advances decides, not the one at
      // startLoad.
      if (fail) throw std::runtime_error("offline");
      if (path.isEmpty()) co_return obj(R"({"folders":["C:\\","D:\\"],"error":""})");
      // Leaves out `error` altogether, which the picker must tell apart from an empty one.
      if (path == "C:\\Locked") co_return obj(R"({"folders":[]})");
      co_return QJsonObject{{"folders", QJsonArray{path + "\\Sub"}}, {"error", ""}, {"truncated", true}};
    };
  }
};

TEST(FolderPicker, DrivesRootsUpAndFailures) {
  app::testing::ensureApp();
  Listings l;
  FolderPickerState picker(l.clock, l.fn());
  EXPECT_TRUE(picker.loading());
  picker.startLoad("");
  l.clock.advance(1s);
  EXPECT_EQ(picker.folders(), (QStringList{"C:\\", "D:\\"}));
  // The list of drives has no folder behind it, so there is nothing to choose and no level above.
  EXPECT_FALSE(picker.canSelect());
  EXPECT_FALSE(picker.canGoUp());

  struct Step {
    QString path;
    bool selectable;
    QString parent;
  };
  // Walks down one level at a time. A drive root can be opened but not chosen; below it the parent
  // is the path without its last part, and "C:\Data" gives "C:\" with the backslash kept.
  for (const Step& s : {Step{"C:\\", false, ""}, Step{"C:\\Data", true, "C:\\"},
                        Step{"C:\\Data\\Kantech", true, "C:\\Data"}}) {
    picker.startLoad(s.path);
    l.clock.advance(1s);
    EXPECT_EQ(picker.currentPath(), s.path);
    EXPECT_EQ(picker.canSelect(), s.selectable) << s.path.toStdString();
    if (s.selectable) {
      EXPECT_EQ(picker.parentPath(), s.parent);
    }
  }
  EXPECT_TRUE(picker.truncated());

  // An answer without `error` is an unavailable folder.
  picker.startLoad("C:\\Locked");
  l.clock.advance(1s);
  // An answer did arrive, so the picker has moved into the folder although it shows an error. The
  // thrown failure below leaves the path alone instead.
  EXPECT_EQ(picker.pickerError(), "This folder is unavailable.");
  EXPECT_EQ(picker.currentPath(), "C:\\Locked");
  EXPECT_FALSE(picker.canSelect());

  // A failed listing keeps the folder and list; its text stays during the next one.
  l.fail = true;
  picker.startLoad("C:\\Other");
  l.clock.advance(1s);
  const QString failed = "Could not read folders. Check that the computer is online and try again.";
  EXPECT_EQ(picker.pickerError(), failed);
  EXPECT_EQ(picker.currentPath(), "C:\\Locked");
  l.fail = false;
  picker.startLoad("C:\\Data");
  EXPECT_TRUE(picker.loading());
  EXPECT_EQ(picker.pickerError(), failed);
  l.clock.advance(1s);
  EXPECT_TRUE(picker.pickerError().isEmpty());
  EXPECT_TRUE(picker.canSelect());
}

TEST(Ddns, HostnameRule) {
  const QString domain = app::modules::ddnsDomain();
  const std::vector<std::pair<QString, bool>> cases = {
      {"host-1", true},
      {"  HOST-1  ", true},
      {"host-1." + domain, true},
      {"a", true},
      {QString(63, 'a'), true},
      {QString(64, 'a'), false},
      {"-host", false},
      {"host-", false},
      {"host.other.example", false},
      {"a.b." + domain, false},
      {"", false},
      {"ho_st", false},
  };
  // Each text is normalised before it is judged, so a row tests the pair. Padding, capitals and
  // the provider's own domain are tolerated; a second label, a foreign domain, an underscore or a
  // hyphen at either end still fails. A label may hold 1 to 63 characters.
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(app::modules::isDdnsHostname(app::modules::normaliseHostname(text)), ok) << text.toStdString();
}

// Scripted server and user for DdnsState. Neither callback waits on anything, so a save has run to
// its end when startSave returns and no clock needs advancing. Both capture this object, which
// must outlive the states that make() returns.
struct DdnsWorld {
  app::models::FakeClock clock;
  std::vector<std::pair<QString, std::string>> steps;
  // The null `ip` is what the question words as "IP not set", and the capital in `hostname` shows
  // that the question quotes this answer, not the typed text.
  QJsonObject check{{"authorized", true},
                    {"exists", true},
                    {"hostname", "Front.dynlane.example"},
                    {"ip", QJsonValue()},
                    {"confirmationId", "cf-1"}};
  QString failOn;
  std::optional<std::tuple<QString, QString, QString>> asked;
  bool confirm = true;
  std::unique_ptr<DdnsState> make(const QJsonObject& record) {
    auto s = std::make_unique<DdnsState>(
        clock, record,
        [this](QString action, app::models::GlimmersteadBody body) -> QCoro::Task<QJsonObject> {
          steps.emplace_back(action, body.dump());
          if (action == failOn) throw app::models::GlimmersteadError("boom");
          co_return action == QLatin1String("check") ? check : QJsonObject();
        },
        [this](QString title, QString text, QString label) -> QCoro::Task<bool> {
          asked = std::make_tuple(title, text, label);
          co_return confirm;
        });
    return s;
  }
};

TEST(Ddns, SaveChecksConfirmsOrDisables) {
  app::testing::ensureApp();
  const QString provider = app::modules::ddnsProviderName();
  DdnsWorld w;
  auto off = w.make(obj(R"({"enabled":true,"hostname":null})"));
  EXPECT_TRUE(off->hostnameField.isEmpty());
  EXPECT_TRUE(off->showSave());
  // Switching off sends `disable` alone, with no check and no question. Once that is saved, the
  // save button goes.
  off->setSwitch(false);
  off->startSave();
  ASSERT_EQ(w.steps.size(), 1u);
  EXPECT_EQ(w.steps[0], std::make_pair(QString("disable"), std::string("{}")));
  EXPECT_FALSE(off->savedEnabled());
  EXPECT_FALSE(off->showSave());
  EXPECT_EQ(off->message(),
            "Dynamic updates disabled. Credential revocation completes when the Host checks in.");

  auto on = w.make(obj(R"({"enabled":false,"hostname":"x"})"));
  EXPECT_FALSE(on->showSave());
  on->setSwitch(true);
  on->hostnameField = "-bad";
  // Rejected before any request: the `check` of the next save still lands at index 1, right after
  // the first state's `disable` in the shared list.
  on->startSave();
  EXPECT_EQ(on->message(), "Enter a valid " + provider + " hostname.");
  on->hostnameField = "  FRONT ";
  on->startSave();
  EXPECT_EQ(w.steps[1], std::make_pair(QString("check"), std::string(R"({"hostname":"front"})")));
  ASSERT_TRUE(w.asked);
  EXPECT_EQ(std::get<0>(*w.asked), "Overwrite hostname?");
  EXPECT_EQ(std::get<1>(*w.asked),
            "Hostname Front.dynlane.example already exists and is assigned to IP not set. Overwrite?");
  EXPECT_EQ(std::get<2>(*w.asked), "Overwrite");
  EXPECT_EQ(w.steps[2], std::make_pair(QString("confirm"), std::string(R"({"confirmationId":"cf-1"})")));
  EXPECT_TRUE(on->savedEnabled());
  EXPECT_EQ(on->message(), "Saved. The Host will keep this hostname updated.");

  // Create; cancelled silently.
  w.check["exists"] = false;
  w.confirm = false;
  on->startSave();
  EXPECT_EQ(std::get<0>(*w.asked), "Create hostname?");
  EXPECT_EQ(std::get<1>(*w.asked),
            "Hostname Front.dynlane.example is available. Confirm you want to create this new hostname.");
  EXPECT_FALSE(on->message());
  // Declining ends the save after `check`, so no `confirm` follows.
  EXPECT_EQ(w.steps.back().first, "check");
  EXPECT_FALSE(on->busy());

  // Refused, then one message for any failure.
  w.check["authorized"] = false;
  on->startSave();
  EXPECT_EQ(on->message(), "This hostname is not available to your " + provider + " account.");
  w.check["authorized"] = true;
  w.confirm = true;
  const QString failed = provider + " setup could not finish. Check sign-in and try again.";
  // Fails the save at each of its two requests in turn. Both give the same text, leave the saved
  // state as it was and release the busy flag.
  for (const char* step : {"check", "confirm"}) {
    w.failOn = step;
    const bool before = on->savedEnabled();
    on->startSave();
    EXPECT_EQ(on->message(), failed) << step;
    EXPECT_EQ(on->savedEnabled(), before);
    EXPECT_FALSE(on->busy());
  }
}

TEST(Ddns, SaveIsOffWithoutAStepOrAnExplicitlyUnavailableModule) {
  app::testing::ensureApp();
  DdnsWorld w;
  // A missing `available` or `compatible` does not block the save; an explicit false does.
  EXPECT_TRUE(w.make(obj(R"({"enabled":true})"))->saveEnabled());
  EXPECT_FALSE(w.make(obj(R"({"enabled":true,"available":false})"))->saveEnabled());
  EXPECT_FALSE(w.make(obj(R"({"enabled":true,"compatible":false})"))->saveEnabled());
  app::models::FakeClock clock;
  // Without a step function nothing can carry out a save, so it is off even for an enabled record.
  DdnsState none(clock, obj(R"({"enabled":true})"), {}, {});
  EXPECT_FALSE(none.saveEnabled());
}

}  // namespace
}  // namespace modules_test
