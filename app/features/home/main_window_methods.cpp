/*
 * Answers the calls other windows make to the main window, through handlers set by name and one
 * interceptor. The interceptor tries the user management, recovery and file methods in a fixed
 * order, then logs what remains and gives unknown names a null reply. Account clients are taken
 * from the context while a call is handled, not when the handlers are installed. The handlers hold
 * the context by reference, so it must outlive them.
 */
#include "features/home/main_window_methods.h"

#include <QDebug>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSet>

#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/connect.h"
#include "session/glimmerstead_manage_users_window.h"
#include "session/multi_window_manager.h"
#include "session/peer_tab_model.h"
#include "session/recovery_bridge.h"
#include "session/window_positions.h"

namespace app::desktop {

namespace {

using Answer = std::optional<runner::Reply>;

// The interceptor lets these names pass even when no handler is registered for them. A new method
// must be listed here or set with setMethod, or its callers get a null reply.
const QSet<QString>& baseMethods() {
  static const QSet<QString> names = {"main_window_on_top",
                                      "refresh_current_user",
                                      "get_screen_list",
                                      "rebuild",
                                      "show",
                                      "hide",
                                      "connect",
                                      "bump_mouse",
                                      "move_tab_to_new_window",
                                      "open_monitor_session",
                                      "remote_window_coords"};
  return names;
}

QString argText(const QVariant& arg) {
  if (!arg.isValid() || arg.isNull()) return QStringLiteral("null");
  if (arg.typeId() == QMetaType::QString) return arg.toString();
  // Maps and lists become compact JSON, so a map with id 7 reads {"id":7}; a plain number falls
  // through to toString below.
  const QJsonValue json = QJsonValue::fromVariant(arg);
  if (json.isObject())
    return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
  if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
  return arg.toString();
}

QJsonObject edges(const QRectF& r) {
  // The edges are taken from a QRectF because QRect::right() is one less than left plus width: a
  // screen 1920 wide at 0 gives r 1920 here, not 1919.
  return {{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
}

QString screenList() {
  QJsonArray list;
  for (QScreen* screen : QGuiApplication::screens()) {
    list.append(QJsonObject{{"frame", edges(QRectF(screen->geometry()))},
                            {"visibleFrame", edges(QRectF(screen->availableGeometry()))},
                            {"scaleFactor", screen->devicePixelRatio()}});
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

bool isRecoveryMethod(const QString& method) {
  return method == QLatin1String("glimmerstead-recovery-status") ||
         method == QLatin1String("glimmerstead-recovery-inspect");
}

// Failures that are no answer of the account server reach the calling window as errors.
QCoro::Task<runner::Reply> recoveryAnswer(WindowContext& ctx, QString method, QVariant arg) {
  try {
    // The client is passed as a callable, so the bridge asks for the current one when it needs it
    // instead of holding one picked beforehand. The method and argument are moved from this
    // coroutine's own copies.
    co_return QVariant(co_await models::GlimmersteadRecoveryBridge::handle(
        ctx.clock(), [&ctx] { return ctx.glimmersteadCurrentApi(); }, std::move(method), std::move(arg)));
  } catch (const std::exception& e) {
    co_return tl::unexpected(
        runner::ChannelError{QStringLiteral("recovery_failed"), QString::fromUtf8(e.what()), {}});
  }
}

// The file methods of the technician app, when the shell gave their handlers.
std::optional<GlimmersteadFileMethods::Handler> fileMethod(WindowContext& ctx, const QString& method) {
  auto* methods = ctx.container().find<GlimmersteadFileMethods>();
  if (!methods || common::appNameOrEmpty(ctx) != kAppNameTechnician) return std::nullopt;
  // A handler left unset counts like a missing registration: the result is empty and the call goes
  // on to editionMethod, which answers with the sign-in message.
  if (method == QLatin1String("glimmerstead-open-file-transfer") && methods->openFileTransfer)
    return methods->openFileTransfer;
  if (method == QLatin1String("glimmerstead-drop-files") && methods->openFileDrop)
    return methods->openFileDrop;
  return std::nullopt;
}

// The edition's methods that need no account client: file transfer answers as
// it does for a technician who is not signed in.
Answer editionMethod(WindowContext& ctx, const QString& method, const QVariant&) {
  if (common::appNameOrEmpty(ctx) != kAppNameTechnician) return std::nullopt;
  if (method == QLatin1String("glimmerstead-open-file-transfer") ||
      method == QLatin1String("glimmerstead-drop-files")) {
    return QVariant(QVariantMap{{"message", "Sign in to Viewer again to transfer files."}});
  }
  return std::nullopt;
}

}  // namespace

QString mainWindowCallLogLine(const QString& method, const QVariant& arg, int caller) {
  // The argument goes through connectArgsForLog before it enters the line, so code that logs a
  // call should use this function and not the raw argument.
  return QStringLiteral("[Main] call %1 with args %2 from window %3")
      .arg(method, common::connectArgsForLog(argText(arg)))
      .arg(caller);
}

void installMainWindowMethodHandler(WindowContext& ctx) {
  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  windows.installMainWindowMethods();
  windows.setMethod(QStringLiteral("get_screen_list"),
                    [](QVariant, int) -> QCoro::Task<runner::Reply> { co_return screenList(); });
  // Another window signed in: the answer does not wait for the server.
  windows.setMethod(QStringLiteral("refresh_current_user"),
                    [&ctx](QVariant, int) -> QCoro::Task<runner::Reply> {
                      // The refresh belongs to the context's scope because this handler can finish
                      // while it is still running.
                      ctx.scope().start([&] { return models::PeerLists::of(ctx).user.refreshCurrentUser(); },
                                        "Main", "refreshCurrentUser");
                      co_return QVariant();
                    });
  windows.setMethod(QStringLiteral("rebuild"), [&ctx](QVariant, int) -> QCoro::Task<runner::Reply> {
    // The caller gets the same null reply with or without a root, so a rebuild that did not happen
    // shows only in the log.
    if (common::RefreshWrapper* root = common::RefreshWrapper::current(ctx))
      root->rebuild();
    else
      qCDebug(lcHome).noquote() << "[Main] reload of the main window failed: it has no root";
    co_return QVariant();
  });
  windows.interceptor = [&ctx](QString method, QVariant arg, int caller) -> QCoro::Task<Answer> {
    // Whatever the face, before any other name.
    if (method == QLatin1String("glimmerstead-manage-users")) {
      auto handling = models::GlimmersteadManageUsersWindow::of(ctx).handle(caller, arg);
      co_return runner::Reply(QVariant(co_await std::move(handling)));
    }
    // This branch and the file branches below return before the log line, so their arguments are
    // not logged here. In another app a recovery name falls through, and gets a null reply unless
    // a handler is registered for it.
    if (isRecoveryMethod(method) && common::appNameOrEmpty(ctx) == kAppNameTechnician)
      co_return co_await recoveryAnswer(ctx, method, arg);
    // The handler is a copy held by this coroutine, so it stays alive while its task is awaited.
    if (std::optional<GlimmersteadFileMethods::Handler> handler = fileMethod(ctx, method)) {
      const QVariantMap answer = co_await (*handler)(ctx.glimmersteadCurrentApi(), arg);
      co_return runner::Reply(QVariant(answer));
    }
    // This has to come after the handler lookup: placed earlier, it would answer both file methods
    // with the sign-in message even when a handler is there.
    if (Answer answer = editionMethod(ctx, method, arg)) co_return answer;
    if (method != QLatin1String("bump_mouse"))
      qCDebug(lcHome).noquote() << mainWindowCallLogLine(method, arg, caller);
    // The main window answers a name it does not know with nothing.
    if (!baseMethods().contains(method) && !ctx.winManager().hasMethod(method))
      co_return runner::Reply(QVariant());
    // An empty optional differs from the null reply above: it means the interceptor has no answer
    // of its own for a name that is known.
    co_return std::nullopt;
  };
}

}  // namespace app::desktop
