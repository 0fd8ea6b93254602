// The Manage Modules dialog against the account stand-in: a computer's cloud
// backup enabled end to end, and what the screen shows of other computers.
#include "features/modules/view/modules_dialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "features/modules/tests/modules_window.h"

namespace modules_test {
namespace {

TEST_F(ModulesWindow, EnableDetectChooseSaveSyncAndDownload) {
  QString saved;
  auto o = opening("dev-warehouse");
  // `saved` is filled only when the download has ended, so a non-empty value later in the test
  // means that the file is complete.
  o.downloadBackup = [this, &saved](const QJsonObject& set) -> QCoro::Task<void> {
    const QString site = set.value("site_id").toString(), id = set.value("id").toString();
    auto downloading = api->downloadWrenfold(site, id, home.filePath("backup.zip"), [](qint64, qint64) {});
    saved = co_await std::move(downloading);
  };
  auto dialog = app::modules::openModulesDialog(*ctx, o);

  ASSERT_TRUE(settle([&] { return find<QCheckBox>("wrenfoldEnabled") != nullptr; }));
  EXPECT_EQ(labelText("modulesTitle"), "Manage Modules - dev-warehouse");
  EXPECT_FALSE(find<QCheckBox>("wrenfoldEnabled")->isChecked());
  find<QCheckBox>("wrenfoldEnabled")->click();
  // No site yet: the form opens and the Host looks for the folder itself.
  ASSERT_TRUE(settle([&] {
    return labelText("wrenfoldDetection") == "Multiple backup locations found" &&
           find<QPushButton>("foundFolder");
  }));
  // `findChildren` counts hidden buttons too, so this also rules out leftovers from an earlier
  // build of the form.
  ASSERT_EQ(content->findChildren<QPushButton*>("foundFolder").size(), 2);
  auto* first = find<QPushButton>("foundFolder");
  // The prefix stops before the newest item's value, so the test does not depend on how that is
  // written.
  EXPECT_TRUE(first->text().startsWith("C:\\ProgramData\\Kantech\\Backup\n14 items · Newest item: "));
  first->click();
  ASSERT_TRUE(settle([&] { return labelText("wrenfoldDetection") == "Folder detected"; }));
  EXPECT_EQ(find<QLineEdit>("wrenfoldFolder")->text(), "C:\\ProgramData\\Kantech\\Backup");

  button("Save configuration")->click();
  // Saved, reloaded, synced to the end, and reloaded again with the new set.
  ASSERT_TRUE(settle([&] { return find<QWidget>("downloadSet") != nullptr; }));
  EXPECT_EQ(labelText("syncStatus"),
            "Sync status: Backup uploaded and verified. Remaining backups will be checked on the next sync.");
  std::string body;
  // No early exit: if several saves were posted, the last body is the one compared.
  for (const auto& r : server.requests())
    if (r.method == "POST" && r.path == "/api/devices/dev-warehouse/modules/wrenfold") body = r.body;
  // `rfind` with position 0 matches only at the start, so this is a prefix test that also fixes
  // the key order. Revision 0 goes out because the computer had no site before this save. In the
  // raw string the doubled backslashes are JSON's own escapes.
  EXPECT_EQ(body.rfind(R"({"revision":0,"enabled":true,"folder":"C:\\ProgramData\\Kantech\\Backup",)", 0), 0u)
      << body;
  EXPECT_EQ(labelText("wrenfoldHeadline"), "Backups located");
  EXPECT_EQ(labelText("metric:Cloud backups"), "1");

  find<QAbstractButton>("downloadSet")->click();
  ASSERT_TRUE(settle([&] { return !saved.isEmpty(); }));
  QFile zip(saved);
  ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
  // A zip archive starts with these two letters, so an error page saved as a file would fail here.
  EXPECT_EQ(zip.read(2), "PK");
}

TEST_F(ModulesWindow, OtherComputersShowTheirOwnCase) {
  struct Case {
    const char* device;
    const char* name;
    QString text;
  };
  const std::vector<Case> cases = {
      {"dev-studio", "wrenfoldUnsupported", "Wrenfold is not available on this operating system."},
      {"dev-laptop", "wrenfoldTooOld", "Host 0.3.12 is too old. Wrenfold requires version 0.3.14 or later."},
      {"dev-front-desk", "wrenfoldHeadline", "Backups located"},
  };
  for (const Case& c : cases) {
    auto dialog = app::modules::openModulesDialog(*ctx, opening(c.device));
    EXPECT_TRUE(settle([&] { return labelText(c.name) == c.text; }))
        << c.device << ": " << labelText(c.name).toStdString();
    // All cases share one `content` widget. Without closing and draining here, the next case could
    // find the label of the dialog before it.
    ctx->dialogManager().dismissAll();
    runner_test::drain();
  }
}

// Types a hostname with capitals and spaces, and expects it trimmed, in lower case and with the
// domain added: " New-Desk " becomes new-desk.dynlane.example.
TEST_F(ModulesWindow, DdnsPanelAsksBeforeCreatingAndRebuildsForTheNewRevision) {
  auto dialog = app::modules::openModulesDialog(*ctx, opening("dev-front-desk"));
  // The DDNS module is the second entry.
  ASSERT_TRUE(settle([&] {
    auto* list = find<QListWidget>("moduleList");
    return list && list->count() == 2 && list->isEnabled();
  }));
  auto* list = find<QListWidget>("moduleList");
  // List items have no `click()`, so the signal is emitted by hand.
  emit list->itemClicked(list->item(1));
  ASSERT_TRUE(settle([&] { return find<QCheckBox>("ddnsSwitch") != nullptr; }));
  find<QCheckBox>("ddnsSwitch")->click();
  ASSERT_TRUE(settle([&] { return find<QLineEdit>("ddnsHostname") != nullptr; }));
  find<QLineEdit>("ddnsHostname")->setText(" New-Desk ");
  // `setText` emits `textChanged` but not `textEdited`, which Qt keeps for typing, so the edit is
  // signalled separately.
  emit find<QLineEdit>("ddnsHostname")->textEdited(" New-Desk ");
  button("Save Changes")->click();
  ASSERT_TRUE(settle([&] { return labelText("ddnsConfirmText").size() > 0; }))
      << labelText("ddnsMessage").toStdString() << " opened " << opened.size();
  EXPECT_EQ(labelText("ddnsConfirmText"),
            "Hostname new-desk.dynlane.example is available. Confirm you want to create this new hostname.");
  // The authorization page was opened once; the fixture's `openUrl` completes it on the server,
  // which lets the save go on to the question.
  EXPECT_EQ(opened.size(), 1);
  button("Create")->click();
  ASSERT_TRUE(
      settle([&] { return labelText("ddnsMessage") == "Saved. The Host will keep this hostname updated."; }));
  // A refresh brings the new revision: the panel is built afresh, without the message.
  button("Refresh status")->click();
  // `labelText` is also empty for a missing label, so the hostname field is required too;
  // otherwise a panel not yet rebuilt could pass.
  ASSERT_TRUE(settle([&] { return find<QLineEdit>("ddnsHostname") && labelText("ddnsMessage").isEmpty(); }));
  EXPECT_EQ(find<QLineEdit>("ddnsHostname")->text(), "new-desk.dynlane.example");
}

}  // namespace
}  // namespace modules_test
