/*
 * Wraps a computer's module operations in the callbacks that the Manage Modules dialog calls, then
 * shows the dialog over them. The lambdas over the operations each hold their own copy, so they do
 * not refer back to the opening they were made from. The opener keeps what it passes to the dialog
 * in its own coroutine frame until the dialog has closed.
 */
#include "features/modules/view/modules_opener.h"

#include "core/window_context.h"
#include "features/modules/model/wrenfold_poll.h"
#include "features/modules/view/modules_dialog.h"

namespace app::modules {

ModulesExchanges modulesExchangesOf(const models::ModulesOpening& opening) {
  const models::GlimmersteadModuleOperations ops = opening.operations;
  ModulesExchanges ex;
  ex.loadModules = [ops] { return ops.loadModules(); };
  ex.saveSettings = [ops](models::GlimmersteadBody body) { return ops.saveSettings(std::move(body)); };
  ex.runAction = [ops](QString kind, QString path, ProgressCallback progress) -> QCoro::Task<QJsonObject> {
    if (kind != QLatin1String("sync"))
      return ops.runAction(std::move(kind), std::move(path), std::move(progress));
    auto api = ops.api;
    WrenfoldRequest request = [api](const QString& at, std::optional<models::GlimmersteadBody> body) {
      // With a body the call takes the two-argument overload, without one the path alone.
      return body ? api->request(at, std::move(*body)) : api->request(at);
    };
    // Operations without a closed check get one that reports false, so the poll has something to
    // call either way.
    auto closed = ops.closed ? ops.closed : [] { return false; };
    return pollWrenfoldAction(*ops.clock, std::move(closed), path, std::move(progress), std::move(request),
                              ops.wrenfoldActionsPath());
  };
  ex.listFolders = [ops](QString path) { return ops.listFolders(std::move(path)); };
  ex.runDdnsStep = [ops](QString action, models::GlimmersteadBody body) {
    return ops.runDdnsStep(std::move(action), std::move(body));
  };
  // Left unset when the opening has no download, since a wrapper around nothing would still look
  // callable.
  if (opening.downloadBackup)
    ex.downloadBackup = [download = opening.downloadBackup](QJsonObject set) { return download(set); };
  ex.requestHostUpdate = opening.requestHostUpdate;
  return ex;
}

QCoro::Task<void> openModulesDialog(WindowContext& ctx, const models::ModulesOpening& opening) {
  const QString title = opening.title;
  const ModulesExchanges ex = modulesExchangesOf(opening);
  auto shown = showModulesDialog(ctx, title, ex);
  co_await std::move(shown);
}

}  // namespace app::modules
