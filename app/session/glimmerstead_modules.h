// The server operations the technician page hands to a computer's Modules
// dialog and its DDNS and folder dialogs: the exchanges and polls of one
// computer's modules, each path built with the record's `id` as one segment.
// Failures are the account client's GlimmersteadError, or a plain
// std::runtime_error with the text the dialog shows.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "session/glimmerstead_api.h"

namespace app::models {

class Clock;

// The host of the DDNS provider's authorization page (a build setting).
extern const QString kDdnsAuthorizationHost;

struct GlimmersteadModuleOperations {
  std::shared_ptr<GlimmersteadApi> api;
  Clock* clock = nullptr;
  QString deviceId;
  // Opens a page in the external browser; false when that failed.
  std::function<bool(const QUrl&)> openUrl;
  // Holds once the technician page is gone.
  std::function<bool()> closed;

  QCoro::Task<QJsonObject> loadModules() const;
  QCoro::Task<void> saveSettings(GlimmersteadBody settings) const;
  // A cloud-backup action other than "sync": started, then asked after each
  // second until it is no longer pending, for at most 60 s after the start.
  QCoro::Task<QJsonObject> runAction(QString kind, QString path,
                                     std::function<void(const QJsonObject&)> progress) const;
  // The folders under `path`: asked after each second, at most 40 times.
  QCoro::Task<QJsonObject> listFolders(QString path) const;
  // One DDNS step; "check" repeats every 3 s, at most 120 times, and opens the
  // provider's sign-in once when the answer asks for it.
  QCoro::Task<QJsonObject> runDdnsStep(QString action, GlimmersteadBody body) const;

  // Whether an authorization address is the provider's own page.
  static bool isDdnsAuthorizationUrl(const QString& url);
  // Where cloud-backup actions start and are asked after (the sync poll's own path).
  QString wrenfoldActionsPath() const;
};

// What the technician page hands the Manage Modules dialog of one computer.
struct ModulesOpening {
  // The computer's name, after "Manage Modules - ".
  QString title;
  GlimmersteadModuleOperations operations;
  // One cloud backup downloaded (a set record with `id` and `site_id`).
  std::function<QCoro::Task<void>(const QJsonObject& set)> downloadBackup;
  // Offers a Host update: true when one was started; absent without the capability.
  std::function<QCoro::Task<std::optional<bool>>()> requestHostUpdate;
};

}  // namespace app::models
