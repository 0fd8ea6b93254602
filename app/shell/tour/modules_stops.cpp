// The Manage Modules dialog in the tour: a computer's cloud backups in overview,
// needing attention, syncing, with stale Host progress; the settings form with
// found folders and a save error; a module the system cannot run and a Host too
// old for it; a narrow window with the module menu; the remote folder picker at
// the drives, with a cut list and after a failure; the DDNS panel off, on and
// asking to overwrite a hostname. The exchanges are the stop's own.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <stdexcept>

#include "core/window_context.h"
#include "features/modules/model/ddns_state.h"
#include "features/modules/view/folder_picker_dialog.h"
#include "features/modules/view/modules_dialog.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using modules::ModulesExchanges;

// Opens the modules dialog or the remote folder picker on records built here, with no host behind
// them. frontDesk and ddnsModule make the module records, small helpers alter them for one stop,
// and canned turns them into the exchanges the dialog calls. open and picker start the dialog's
// task, keep it in the stop and pump events until loading is over; later steps find visible
// widgets by name or text and act on them. Times are counted from the moment a record is built, so
// the ages shown stay the same from run to run.
constexpr QSize kSize{1100, 800};

// Ends silently after 10 seconds; a caller that needs the widget has to look for it again.
template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

qint64 now() {
  return QDateTime::currentMSecsSinceEpoch();
}

QJsonObject policy(int daily, int weekly, int monthly) {
  return {{"timeZone", "America/Vancouver"}, {"daily", daily}, {"weekly", weekly}, {"monthly", monthly}};
}

// A configured, healthy module with three cloud sets, the base that other stops change. The last
// check was 10 minutes ago (600000 ms), the next is 50 minutes ahead (3000000 ms) and the last
// backup is 26 hours old (93600000 ms).
QJsonObject frontDesk() {
  const qint64 t = now();
  const QString site = QStringLiteral("5a17e0c2-7d4b-4c61-9e0a-2f6b8d3c1a90");
  QJsonArray sets;
  const char* names[] = {"EntraPass_2026-03-04_020000", "EntraPass_2026-03-05_020000",
                         "EntraPass_2026-03-06_020000"};
  // 512 MiB, 1.4 GiB and 256 MiB, in the order of the names.
  const double sizes[] = {536870912.0, 1503238554.0, 268435456.0};
  // The index becomes the last digit of the id's first group, so the three ids differ: 00000000,
  // 00000001 and 00000002. The first set has an unknown version, and the third is still uploading
  // while the others are verified.
  for (int i = 0; i < 3; ++i)
    sets.append(QJsonObject{{"id", QStringLiteral("0000000%1-1111-4222-8333-444455556666").arg(i)},
                            {"site_id", site},
                            {"set_name", names[i]},
                            {"backupVersion", i == 0 ? "unknown" : "8.10"},
                            {"backupEdition", "SE"},
                            {"bytes", sizes[i]},
                            {"state", i == 2 ? "uploading" : "verified"}});
  // The two policies differ only in the monthly count, 6 local against 1 remote, which keeps them
  // apart on the page.
  return {
      {"id", "wrenfold"},
      {"name", "Wrenfold Cloud Backup"},
      {"supported", true},
      {"configured", true},
      {"compatible", true},
      {"hostVersion", "0.3.18"},
      {"folderBrowsingSupported", true},
      {"interactiveSupported", true},
      {"site", QJsonObject{{"id", site},
                           {"epoch", 1},
                           {"revision", 3},
                           {"enabled", true},
                           {"localPolicy", policy(3, 1, 6)},
                           {"remotePolicy", policy(3, 1, 1)}}},
      {"settings", QJsonObject{{"folder", "C:\\ProgramData\\Kantech\\Backup"}, {"processCheckMinutes", 120}}},
      {"status", QJsonObject{{"observedAt", double(t)},
                             {"lastCheckAt", double(t - 600000)},
                             {"lastCheckReceivedAt", double(t - 600000)},
                             {"nextCheckAt", double(t + 3000000)},
                             {"lastBackupAt", double(t - 93600000)},
                             {"folder", "C:\\ProgramData\\Kantech\\Backup"},
                             {"localSets", 14},
                             {"localBytes", 3435973837.0},
                             {"backupVersion", "8.10"},
                             {"backupEdition", "SE"},
                             {"processState", "running"},
                             {"entrapassSerialNumbers", QJsonArray{"KT-4412-9930-EP"}}}},
      {"sets", sets}};
}

// The hostname is JSON null while the module is off. Both branches are wrapped in QJsonValue
// because the conditional needs one common type.
QJsonObject ddnsModule(bool enabled) {
  return {{"id", modules::ddnsModuleId()},
          {"name", "Dynlane DDNS"},
          {"enabled", enabled},
          {"hostname", enabled ? QJsonValue("front-desk.dynlane.example") : QJsonValue()},
          {"revision", 1}};
}

// Exchanges that answer at once from the stop's own records.
ModulesExchanges canned(const QJsonObject& wrenfold, const QJsonObject& ddns = ddnsModule(false)) {
  ModulesExchanges ex;
  // The order matters: selectDdns picks the second row of the list and expects DDNS there.
  const QJsonObject observation{{"modules", QJsonArray{wrenfold, ddns}}};
  // The captured record belongs to the lambda object, not to the coroutine's frame. QCoro starts a
  // task at once and nothing suspends before co_return, so the capture is read while the lambda
  // still exists. Adding a co_await ahead of it would break that.
  ex.loadModules = [observation]() -> QCoro::Task<QJsonObject> { co_return observation; };
  // Saving succeeds and stores nothing, so a later load gives the same record again.
  ex.saveSettings = [](models::GlimmersteadBody) -> QCoro::Task<void> { co_return; };
  // A given path is accepted as it is and returned as the folder. An empty path gives two
  // candidates: one with 14 items, fully counted and a day old, the other with 1234 items, an
  // unfinished count and an age of three days. The progress callback is never called.
  ex.runAction = [](QString, QString path, modules::ProgressCallback) -> QCoro::Task<QJsonObject> {
    if (!path.isEmpty()) co_return QJsonObject{{"phase", "complete"}, {"folder", path}};
    const qint64 t = now();
    co_return QJsonObject{
        {"phase", "complete"},
        {"outcome", "multiple-folders"},
        {"folders", QJsonArray{"C:\\ProgramData\\Kantech\\Backup", "D:\\Backups\\EntraPass"}},
        {"folderDetails", QJsonArray{QJsonObject{{"path", "C:\\ProgramData\\Kantech\\Backup"},
                                                 {"available", true},
                                                 {"itemCount", 14},
                                                 {"complete", true},
                                                 {"newestItemAt", double(t - 86400000)}},
                                     QJsonObject{{"path", "D:\\Backups\\EntraPass"},
                                                 {"available", true},
                                                 {"itemCount", 1234},
                                                 {"complete", false},
                                                 {"newestItemAt", double(t - 3 * 86400000)}}}}};
  };
  ex.listFolders = [](QString path) -> QCoro::Task<QJsonObject> {
    // An exception in a coroutine is kept in its task and thrown again where the caller awaits it.
    if (path == QLatin1String("E:\\")) throw std::runtime_error("offline");
    if (path.isEmpty()) co_return QJsonObject{{"folders", QJsonArray{"C:\\", "D:\\", "E:\\"}}, {"error", ""}};
    QJsonArray many;
    // The number is padded to three digits, from "Set 001" to "Set 200".
    for (int i = 1; i <= 200; ++i)
      many.append(QStringLiteral("D:\\Archive\\Set %1").arg(i, 3, 10, QLatin1Char('0')));
    co_return QJsonObject{{"folders", many}, {"error", ""}, {"truncated", true}};
  };
  ex.downloadBackup = [](QJsonObject) -> QCoro::Task<void> { co_return; };
  ex.requestHostUpdate = []() -> QCoro::Task<std::optional<bool>> { co_return false; };
  // Each step gets this same answer, whatever its arguments. It says that the hostname exists and
  // carries a confirmation id, which the overwrite stop needs.
  ex.runDdnsStep = [](QString, models::GlimmersteadBody) -> QCoro::Task<QJsonObject> {
    co_return QJsonObject{{"authorized", true},
                          {"exists", true},
                          {"hostname", "front-desk.dynlane.example"},
                          {"ip", QJsonValue()},
                          {"confirmationId", "cf-1"}};
  };
  return ex;
}

// Only widgets really on screen count: isVisible also needs every parent up to the window to be
// shown. Hidden widgets with the same name are passed over, so null can mean either missing or
// hidden.
template <class W = QWidget>
W* find(TourStop& stop, const QString& name) {
  for (W* w : stop.content->findChildren<W*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

// Matches the whole label exactly. A renamed button gives null, and the callers then skip the
// click.
QAbstractButton* button(TourStop& stop, const QString& text) {
  for (auto* b : stop.content->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->text() == text) return b;
  return nullptr;
}

// The dialog over the stop's content, its first load shown.
void open(TourStop& stop, const ModulesExchanges& ex, bool settingsOnly = false) {
  auto shown = std::make_shared<QCoro::Task<bool>>(
      modules::showModulesDialog(stop.ctx, QStringLiteral("Front desk"), ex, settingsOnly));
  stop.keep = shown;
  // Both marks must be gone, the one for a running exchange and the one for the first load.
  waitFor([&] { return find(stop, "modulesBusy") == nullptr && find(stop, "modulesLoading") == nullptr; });
}

void selectDdns(TourStop& stop) {
  waitFor([&] { return find<QListWidget>(stop, "moduleList") != nullptr; });
  // The signal is emitted directly in place of a mouse click, so the list's own current row does
  // not move.
  if (auto* list = find<QListWidget>(stop, "moduleList"); list && list->count() > 1)
    emit list->itemClicked(list->item(1));
  waitFor([&] { return find(stop, "ddnsPanel") != nullptr; });
}

// toObject returns a copy, so the changed status has to be inserted again. Keys given here replace
// those of the same name and the rest stay; the caller's module is untouched because it is passed
// by value.
QJsonObject withStatus(QJsonObject module, const QJsonObject& keys) {
  QJsonObject status = module.value("status").toObject();
  for (auto it = keys.begin(); it != keys.end(); ++it) status.insert(it.key(), it.value());
  module.insert("status", status);
  return module;
}

// 39 of 64 MiB, about 61 percent. The expiry lies 5 minutes ahead in both cases, so only the flag
// tells stale progress from live.
QJsonObject activity(bool stale) {
  const qint64 t = now();
  return {{"cycleId", "c-7"},
          {"generation", 4},
          {"sequence", 12},
          {"stale", stale},
          {"expiresAt", double(t + 300000)},
          {"receivedAt", double(t)},
          {"phase", "uploading"},
          {"received", 40894464.0},
          {"total", 67108864.0}};
}

// Opens the picker at the drives and, when `then` is not empty, enters the entry with exactly that
// text.
void picker(TourStop& stop, const QString& then) {
  auto ex = canned(frontDesk());
  auto chosen = std::make_shared<QCoro::Task<std::optional<QString>>>(
      modules::pickRemoteFolder(stop.ctx, ex.listFolders));
  stop.keep = chosen;
  waitFor([&] {
    return find<QListWidget>(stop, "pickerFolders") && find<QListWidget>(stop, "pickerFolders")->count() > 0;
  });
  if (then.isEmpty()) return;
  auto* list = find<QListWidget>(stop, "pickerFolders");
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text() == then) emit list->itemClicked(list->item(i));
  // The wait ends once loading is over, whether the listing arrived or failed.
  waitFor([&] { return find(stop, "pickerLoading") == nullptr; });
}

}  // namespace

void addModulesStops(Tour& tour) {
  tour.add("modules", "overview", kSize, [](TourStop& stop) { open(stop, canned(frontDesk())); });
  tour.add("modules", "attention", kSize, [](TourStop& stop) {
    open(stop, canned(withStatus(frontDesk(), {{"backupDateWarning", true}})));
  });
  tour.add("modules", "sync-uploading", kSize, [](TourStop& stop) {
    open(stop, canned(withStatus(frontDesk(), {{"activity", activity(false)}})));
  });
  tour.add("modules", "stale-activity", kSize, [](TourStop& stop) {
    // Stale is set twice, inside the activity and on the status around it.
    open(stop, canned(withStatus(frontDesk(), {{"activity", activity(true)}, {"stale", true}})));
  });
  tour.add("modules", "settings-found-folders", kSize, [](TourStop& stop) {
    QJsonObject module = frontDesk();
    // Replaces the whole settings object, so the check interval is gone along with the folder.
    module.insert("settings", QJsonObject{{"folder", ""}});
    open(stop, canned(module), true);
    waitFor([&] { return find(stop, "foundFolder") != nullptr; });
    if (auto* save = button(stop, QStringLiteral("Save configuration"))) save->click();
    // The canned saveSettings does not fail, so the error waited for here has another source than
    // that exchange.
    waitFor([&] { return find(stop, "modulesError") != nullptr; });
  });
  tour.add("modules", "unsupported", kSize, [](TourStop& stop) {
    QJsonObject module = frontDesk();
    module.insert("supported", false);
    open(stop, canned(module));
  });
  tour.add("modules", "old-host", kSize, [](TourStop& stop) {
    QJsonObject module = frontDesk();
    module.insert("compatible", false);
    // The version is set below the minimum, 0.3.12 against 0.3.14, to agree with the compatible
    // flag.
    module.insert("hostVersion", "0.3.12");
    module.insert("minimumHostVersion", "0.3.14");
    open(stop, canned(module));
  });
  // The same records as the overview stop; only the width differs.
  tour.add("modules", "narrow-menu", {640, 800}, [](TourStop& stop) { open(stop, canned(frontDesk())); });
  tour.add("modules", "picker-drives", kSize, [](TourStop& stop) { picker(stop, {}); });
  tour.add("modules", "picker-truncated", kSize,
           [](TourStop& stop) { picker(stop, QStringLiteral("D:\\")); });
  tour.add("modules", "picker-failed", kSize, [](TourStop& stop) { picker(stop, QStringLiteral("E:\\")); });
  tour.add("modules", "ddns-off", kSize, [](TourStop& stop) {
    open(stop, canned(frontDesk()));
    selectDdns(stop);
  });
  tour.add("modules", "ddns-on", kSize, [](TourStop& stop) {
    open(stop, canned(frontDesk(), ddnsModule(true)));
    selectDdns(stop);
  });
  tour.add("modules", "ddns-overwrite", kSize, [](TourStop& stop) {
    open(stop, canned(frontDesk(), ddnsModule(true)));
    selectDdns(stop);
    // Nothing is edited before saving. The canned step reports an existing hostname, and the stop
    // waits for the question that follows.
    if (auto* save = button(stop, QStringLiteral("Save Changes"))) save->click();
    waitFor([&] { return find(stop, "ddnsConfirmText") != nullptr; });
  });
}

}  // namespace app::tour
