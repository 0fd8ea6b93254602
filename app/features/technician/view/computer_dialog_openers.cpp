/*
 * Fills the callbacks of TechnicianDialogs with functions that open the matching dialogs. The
 * callbacks keep the window context by reference and the model by pointer, so both must outlive
 * the struct and its copies. The client is read from the model when a dialog is asked for, so a
 * replaced client is picked up by the next one.
 */
#include "features/technician/view/computer_dialog_openers.h"

#include <QDesktopServices>

#include "core/window_context.h"
#include "features/technician/model/technician_model.h"
#include "features/technician/view/backup_download.h"
#include "features/technician/view/create_group_dialog.h"
#include "features/technician/view/device_groups_dialog.h"
#include "features/technician/view/host_update_dialog.h"
#include "features/technician/view/share_dialog.h"
#include "features/technician/view/wake_dialog.h"
#include "features/technician/view/wan_ip_dialog.h"
#include "kit/toast.h"

namespace app::technician {

void addComputerDialogs(WindowContext& ctx, TechnicianModel& model, TechnicianDialogs& dialogs) {
  TechnicianModel* m = &model;
  dialogs.hostUpdate = [&ctx, m](const QJsonObject& computer) {
    return showHostUpdate(ctx, m->client(), computer);
  };
  dialogs.wake = [&ctx, m](const QJsonObject& computer) { return showWake(ctx, m->client(), computer); };
  dialogs.wanIp = [&ctx](const QJsonObject& computer, std::function<QCoro::Task<QJsonObject>()> fetch) {
    return showWanIp(ctx, computer, std::move(fetch));
  };
  dialogs.groups = [&ctx](const QJsonObject& computer, const QList<QJsonObject>& groups,
                          DeviceGroupsOperations ops) {
    return showDeviceGroups(ctx, computer, groups, std::move(ops));
  };
  dialogs.createGroup = [&ctx, m](const QJsonObject& computer) {
    return showCreateGroup(ctx, m->client(), computer);
  };
  dialogs.share = [&ctx, m](const QJsonObject& computer, bool group) {
    return showShareDialog(ctx, m->client(), computer.value(QLatin1String("id")).toString(), group);
  };
  dialogs.snackBar = [&ctx](const QString& text) { common::showToast(ctx, text); };
  // Copied now, so a later change of the option has no effect; an empty opener falls back to the
  // desktop's own.
  auto opener = model.options().openUrl;
  // The download object lives as long as the callback that shares it; std::function needs a
  // copyable callable, which a shared pointer allows.
  auto download = std::make_shared<BackupDownload>(
      ctx, [m] { return m->client(); },
      [opener](const QUrl& folder) { return opener ? opener(folder) : QDesktopServices::openUrl(folder); });
  dialogs.downloadBackup = [download](const QJsonObject& backup) { return download->run(backup); };
}

}  // namespace app::technician
