/*
 * Builds the dialogs a session puts up while it connects or is blocked, each as a builder handed
 * to the overlay manager together with a tag made from the session id. The builders copy their
 * texts and ids, because the dialog's buttons run long after the calling function returned. A
 * button closes its own dialog and then, or in one case before, acts: it closes the connection,
 * sends a chosen Windows session, asks for elevation or runs an action given by the caller. The
 * tags also let one dialog find out whether another is already up.
 */
#include "features/remote_desktop/view/connection_dialogs.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/view/elevation_dialogs.h"
#include "kit/msgbox.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"

namespace app::desktop::widgets {

namespace {

using common::OverlayDialogManager;
using common::translate;

}  // namespace

void showWaitAcceptDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                          const QString& type, const QString& title, const QString& text) {
  // Clears what the manager still shows first; done after show, it would take this dialog away
  // too.
  manager.dismissAll();
  OverlayDialogManager::Builder builder = [&ctx, type, title,
                                           text](const OverlayDialogManager::Close& close) -> QWidget* {
    // Shared by the button and Escape, so both ways out close the dialog and then the connection.
    auto cancel = [&ctx, close] {
      close(std::nullopt);
      common::closeConnection(ctx);
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, text);
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true})};
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, type)});
}

void showOnBlockDialog(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& manager) {
  // A dialog with either tag means elevation is already being dealt with, so the notice is
  // dropped. The check knows those dialogs by tag alone: a tag changed where they are shown must
  // be changed here too.
  if (manager.existing(sessionDialogTag(sessionId, QStringLiteral("wait-uac"))) ||
      manager.existing(sessionDialogTag(sessionId, QStringLiteral("request-elevation"))))
    return;
  // Text and tip are translated apart and then joined. A type containing "uac", such as "on-uac",
  // puts the tip on the next line; other types leave a blank line between.
  const QString shown =
      translate(ctx, text) +
      (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
      translate(ctx, QStringLiteral("request_elevation_tip"));
  // The manager may be gone by the time a button is pressed, so the dialog holds it weakly and the
  // request then only closes the dialog.
  QPointer<OverlayDialogManager> managerRef(&manager);
  OverlayDialogManager::Builder builder = [&ctx, sessionId, managerRef, type, title,
                                           shown](const OverlayDialogManager::Close& close) -> QWidget* {
    auto wait = [close] { close(std::nullopt); };
    auto request = [&ctx, sessionId, managerRef, close] {
      close(std::nullopt);
      if (managerRef) showRequestElevationDialog(ctx, sessionId, *managerRef);
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, shown);
    o.actions = {common::dialogButton(ctx, QStringLiteral("Wait"), wait, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("Request Elevation"), request)};
    o.onSubmit = request;
    o.onCancel = wait;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, type)});
}

void showWindowsSessionsDialog(WindowContext& ctx, const QString& title, const QString& text,
                               OverlayDialogManager& manager, const QUuid& sessionId,
                               const QString& sessionsJson) {
  QStringList sids, names;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(sessionsJson.toUtf8(), &error);
  // No return is needed here: array() of a document that is no array is empty, so the loop adds
  // nothing and the check after it leaves. The log gets the parser's message, or the text itself
  // when it is valid JSON of another kind, such as {"sid":"1"}.
  if (!doc.isArray()) {
    qCWarning(lcRemoteDesktop).noquote()
        << "[Session Dialogs] Windows sessions are no list:"
        << (error.error != QJsonParseError::NoError ? error.errorString() : sessionsJson);
  }
  // The two lists run in parallel, name i belonging to sid i. A missing key adds an empty string,
  // so later entries keep their place.
  for (const QJsonValue& entry : doc.array()) {
    const QJsonObject session = entry.toObject();
    sids << session.value(QLatin1String("sid")).toString();
    names << session.value(QLatin1String("name")).toString();
  }
  // Without a first session there is nothing to choose or to send.
  if (sids.isEmpty()) return;
  manager.dismissAll();
  OverlayDialogManager::Builder builder = [&ctx, sessionId, title, text, sids,
                                           names](const OverlayDialogManager::Close& close) -> QWidget* {
    // Shared by the drop-down, which writes it, and Connect, which reads it. It starts as the
    // first sid, so Connect pressed without a choice sends that one.
    auto selected = std::make_shared<QString>(sids.first());
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(common::msgboxContent(ctx, QString(), title, text));
    column->addSpacing(12);
    auto* combo =
        new common::ComboBox(ctx, sids, names, *selected, [selected](QString sid) { *selected = sid; });
    column->addWidget(combo);
    auto connect = [&ctx, sessionId, selected, close] {
      ctx.scope().start([&] { return ctx.bind().sessionSendSelectedSessionId(sessionId, *selected); },
                        "Session Dialogs", "session_send_selected_session_id");
      close(std::nullopt);
    };
    common::CustomAlertDialog::Options o;
    o.content = body;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Connect"), connect)};
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder),
                     {.tag = sessionDialogTag(sessionId, QStringLiteral("set_multiple_windows_session"))});
}

void showRelayHintDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                         const QString& type, const QString& title, const QString& text,
                         RelayHintActions actions) {
  OverlayDialogManager::Builder builder = [&ctx, type, title, text,
                                           actions](const OverlayDialogManager::Close& close) -> QWidget* {
    // An action left empty is skipped and the dialog still closes. Here the action runs before the
    // dialog closes; retry and relay close the dialog first.
    auto closeTab = [actions, close] {
      if (actions.close) actions.close();
      close(std::nullopt);
    };
    auto retry = [actions, close] {
      close(std::nullopt);
      if (actions.retry) actions.retry();
    };
    auto relay = [actions, close] {
      close(std::nullopt);
      if (actions.connectViaRelay) actions.connectViaRelay();
    };
    // Decides both the button order and the style: for "relay-hint2" the relay button comes last
    // and loses the style flag it otherwise shares with Close.
    const bool second = type == QLatin1String("relay-hint2");
    QPushButton* closeButton = common::dialogButton(ctx, QStringLiteral("Close"), closeTab, {{}, true});
    QPushButton* retryButton = common::dialogButton(ctx, QStringLiteral("Retry"), retry);
    QPushButton* relayButton =
        common::dialogButton(ctx, QStringLiteral("Connect via relay"), relay, {{}, !second});
    accentButton(ctx, relayButton);
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, text);
    o.actions = second ? std::vector<QWidget*>{closeButton, retryButton, relayButton}
                       : std::vector<QWidget*>{closeButton, relayButton, retryButton};
    o.onCancel = closeTab;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, type)});
}

// Leaves other dialogs standing, unlike the wait for acceptance. The tag is fixed whatever `type`
// is, so the dialog can be found by session id alone.
void showWaitingForImageDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                               const QString& type, const QString& title, const QString& text) {
  OverlayDialogManager::Builder builder = [&ctx, type, title,
                                           text](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [&ctx, close] {
      close(std::nullopt);
      common::closeConnection(ctx);
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, text);
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true})};
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder),
                     {.tag = sessionDialogTag(sessionId, QStringLiteral("waiting-for-image"))});
}

}  // namespace app::desktop::widgets
