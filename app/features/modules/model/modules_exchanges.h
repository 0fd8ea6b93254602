// What the Manage Modules dialog may ask of the account server, as function
// values: the dialog itself sends no request and knows no page.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "session/glimmerstead_api.h"

namespace app::modules {

using ProgressCallback = std::function<void(const QJsonObject&)>;

struct ModulesExchanges {
  // The computer's module observation.
  std::function<QCoro::Task<QJsonObject>()> loadModules;
  // Stores the cloud-backup settings (the body keeps its key order).
  std::function<QCoro::Task<void>(models::GlimmersteadBody)> saveSettings;
  // A cloud-backup action ("discover", "sync") to its final answer.
  std::function<QCoro::Task<QJsonObject>(QString kind, QString path, ProgressCallback)> runAction;
  // The sub-folders of a folder on the Host ("" lists the drives).
  std::function<QCoro::Task<QJsonObject>(QString path)> listFolders;
  // Optional: downloads one verified backup set.
  std::function<QCoro::Task<void>(QJsonObject set)> downloadBackup;
  // Optional: offers a Host update; true when one was started.
  std::function<QCoro::Task<std::optional<bool>>()> requestHostUpdate;
  // The DDNS module's server step, handed to its panel.
  std::function<QCoro::Task<QJsonObject>(QString action, models::GlimmersteadBody)> runDdnsStep;
};

}  // namespace app::modules
