// The dialogs of a session's life in the tour, each over a session's view:
// logging in, waiting, connection errors and hints, elevation, the Windows
// sessions, closing and restarting, and toasts.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QUuid>
#include <QVBoxLayout>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/view/close_dialogs.h"
#include "features/remote_desktop/view/elevation_dialogs.h"
#include "features/remote_desktop/view/in_session_dialogs.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/peer_info.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using desktop::widgets::SessionDialogs;

// Shared by all the session stops, so their shots come out alike in size.
constexpr QSize kSize{1000, 680};

// Keeps the session's dialogs for as long as the shot takes.
struct DialogsHolder : QObject {
  using QObject::QObject;
  std::unique_ptr<SessionDialogs> dialogs;
  // Filled by the restart stop alone and null in the others. It sits here because that dialog
  // stays open after the stop's lambda has returned.
  std::unique_ptr<models::PeerInfo> peer;
  // The id the session was added under. Dialogs opened through free functions need it, as they
  // don't go through SessionDialogs.
  QUuid id;
};

// Gives up after 5 seconds without a word, so callers have to check the result themselves, as
// shown() does with its tags.
template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A session registered with the stand-in (so that it answers for it), with its dialogs over the view.
DialogsHolder& sessionHolder(TourStop& stop, const QString& peer = QStringLiteral("123456789")) {
  auto* page = new QLabel(stop.content);
  page->setAlignment(Qt::AlignCenter);
  page->setText(QStringLiteral("Remote desktop of ") + peer);
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  // One id ties three things together: the session added to the bridge, the holder, and the
  // SessionDialogs made below. With different ids the dialogs would ask about a session that was
  // never added.
  const QUuid id = QUuid::createUuid();
  (void)stop.ctx.bind().sessionAddSync(id, peer, false, false, false, false, false, QString(), false,
                                       QString(), false, std::nullopt);
  // Owned by the stop's content, so the dialogs outlive this function and go when the content
  // does.
  auto* holder = new DialogsHolder(stop.content);
  holder->id = id;
  holder->dialogs = std::make_unique<SessionDialogs>(stop.ctx, id, stop.content);
  return *holder;
}

// For stops that need only the dialogs. The reference stays good after the return because the
// holder belongs to the content.
SessionDialogs& session(TourStop& stop, const QString& peer = QStringLiteral("123456789")) {
  return *sessionHolder(stop, peer).dialogs;
}

// Waits until the manager has at least one dialog and returns the one with the last tag, or null
// if none came in time. When a dialog is already open it returns at once.
QWidget* shown(SessionDialogs& d) {
  waitFor([&] { return !d.manager().tags().isEmpty(); });
  const QStringList tags = d.manager().tags();
  return tags.isEmpty() ? nullptr : d.manager().dialogOf(tags.last());
}

// Accepts null, so the result of shown() can be passed straight in. The key goes directly to the
// dialog, whatever has the focus, and is handled before this returns. No release follows.
void press(QWidget* dialog, Qt::Key key) {
  if (!dialog) return;
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(dialog, &down);
}

}  // namespace

// Each stop builds a session of its own when its lambda runs, then opens one dialog or toast over
// it. Most go through SessionDialogs; the last ones and the restart stop call free functions with
// the holder's dialog manager. Where a state is reached only by input, the stop presses Return as
// a user would.
void addSessionDialogStops(Tour& tour) {
  const QString w = QStringLiteral("session");
  tour.add(w, QStringLiteral("password"), kSize, [](TourStop& stop) { session(stop).enterPassword(); });
  tour.add(w, QStringLiteral("wrong-password"), kSize, [](TourStop& stop) {
    session(stop).wrongPassword(QStringLiteral("re-input-password"), QStringLiteral("Connection Error"),
                                QStringLiteral("Wrong Password"));
  });
  // Runs under another id than the other stops, which take the default peer.
  tour.add(w, QStringLiteral("two-factor"), kSize,
           [](TourStop& stop) { session(stop, QStringLiteral("987654321")).enter2Fa(); });
  tour.add(w, QStringLiteral("os-account-and-password"), kSize, [](TourStop& stop) {
    SessionDialogs& d = session(stop);
    // The dialog has to be open before Return can reach it, which is why the key goes through
    // shown().
    d.enterUserLoginAndPassword();
    // Sent without a name: the error under it.
    press(shown(d), Qt::Key_Return);
  });
  tour.add(w, QStringLiteral("wait-accept"), kSize, [](TourStop& stop) {
    session(stop).waitAccept(
        QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
        QStringLiteral("Please wait for the remote side to accept your session request..."));
  });
  tour.add(w, QStringLiteral("connection-error"), kSize, [](TourStop& stop) {
    // The values go by position, so they must keep the order of the struct's fields. The fifth is
    // a callback that does nothing, where the close stop passes {} and so has none.
    session(stop).msgBox({QStringLiteral("error"),
                          QStringLiteral("Connection Error"),
                          QStringLiteral("Connection reset by peer"),
                          QString(),
                          [] {},
                          4,
                          {}});
  });
  // type points to a string literal, which lasts for the whole program, so the lambda may keep the
  // pointer after the loop. It serves as the name of the stop and as the type of the hint.
  for (const char* type : {"relay-hint", "relay-hint2"}) {
    tour.add(w, QString::fromLatin1(type), kSize, [type](TourStop& stop) {
      SessionDialogs& d = session(stop);
      d.relayHint({QString::fromLatin1(type), QStringLiteral("Connection Error"),
                   QStringLiteral("Failed to connect to the peer directly: timeout\n\n") +
                       QStringLiteral("Please try a connection through the relay server."),
                   [] {}, [] {}, [] {}});
    });
  }
  tour.add(w, QStringLiteral("waiting-for-image"), kSize, [](TourStop& stop) {
    session(stop).waitingForImage(QStringLiteral("success"), QStringLiteral("Successful"),
                                  QStringLiteral("Connected, waiting for image..."));
  });
  tour.add(w, QStringLiteral("elevation-offer"), kSize, [](TourStop& stop) {
    session(stop).onBlock(QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                          QStringLiteral("Please wait for confirmation of UAC..."));
  });
  tour.add(w, QStringLiteral("elevation-request"), kSize, [](TourStop& stop) {
    SessionDialogs& d = session(stop);
    // The same call as in the elevation-offer stop; this one goes on from the offer to the request
    // behind it.
    d.onBlock(QStringLiteral("on-uac"), QStringLiteral("Prompt"),
              QStringLiteral("Please wait for confirmation of UAC..."));
    // Return accepts the offer, and the next shown() picks up the dialog with the last tag after
    // that.
    press(shown(d), Qt::Key_Return);
    QWidget* request = shown(d);
    // Looked up by object name, with null allowed at both steps: without a dialog or a button the
    // choice is skipped. It must be checked before Return, since the missing name matters only
    // when credentials are sent.
    if (auto* logon =
            request ? request->findChild<QRadioButton*>(QStringLiteral("transmitCredentials")) : nullptr)
      logon->setChecked(true);
    // Sent without a name: the error under it.
    press(request, Qt::Key_Return);
  });
  tour.add(w, QStringLiteral("elevation-wait"), kSize,
           [](TourStop& stop) { session(stop).waitUac(QStringLiteral("wait-uac")); });
  tour.add(w, QStringLiteral("elevation-error"), kSize, [](TourStop& stop) {
    session(stop).elevationError(QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                                 QStringLiteral("Failed to elevate: the password was refused"));
  });
  tour.add(w, QStringLiteral("windows-sessions"), kSize, [](TourStop& stop) {
    // The third argument is a JSON array in text form, one object per Windows session. The two
    // here have the sids "1" and "3", given as strings and not as numbers.
    session(stop).windowsSessions(
        QStringLiteral("Multiple Windows sessions found"),
        QStringLiteral("Please select the session you want to connect to"),
        QStringLiteral(R"j([{"sid":"1","name":"Console (anna)"},{"sid":"3","name":"RDP-Tcp#2 (ops)"}])j"));
  });
  tour.add(w, QStringLiteral("close"), kSize, [](TourStop& stop) {
    session(stop).msgBox({QStringLiteral("info"),
                          QStringLiteral("Close"),
                          QStringLiteral("Are you sure to close the connection?"),
                          QString(),
                          {},
                          {},
                          {}});
  });
  tour.add(w, QStringLiteral("restart"), kSize, [](TourStop& stop) {
    DialogsHolder& holder = sessionHolder(stop);
    // Created in the holder and not as a local, so the object passed by reference below is still
    // there while the dialog is open.
    holder.peer = std::make_unique<models::PeerInfo>();
    holder.peer->username = QStringLiteral("anna");
    holder.peer->hostname = QStringLiteral("studio-mac");
    (void)desktop::widgets::showRestartRemoteDevice(stop.ctx, *holder.peer, QStringLiteral("123456789"),
                                                    QUuid::createUuid(), holder.dialogs->manager());
  });
  tour.add(w, QStringLiteral("toast-error"), kSize, [](TourStop& stop) {
    // Thirty seconds, so the toast does not run out before the shot is taken.
    session(stop).showToast(QStringLiteral("error"), QStringLiteral("Failed to switch the display"),
                            std::chrono::seconds(30));
  });
  tour.add(w, QStringLiteral("toast-loading"), kSize, [](TourStop& stop) {
    session(stop).showToast(QStringLiteral("info"), QString(), std::chrono::seconds(30));
  });
  // The control menu's dialogs.
  tour.add(w, QStringLiteral("os-password"), kSize, [](TourStop& stop) {
    DialogsHolder& h = sessionHolder(stop);
    // The shown() after this call is there only for its wait: it turns the event loop until the
    // dialog is open, and its result is dropped.
    desktop::widgets::showSetOSPassword(stop.ctx, h.id, true, h.dialogs->manager(),
                                        QStringLiteral("hunter2"));
    (void)shown(*h.dialogs);
  });
  tour.add(w, QStringLiteral("note"), kSize, [](TourStop& stop) {
    DialogsHolder& h = sessionHolder(stop);
    // Takes the holder's id, the one the bridge knows, and the manager that belongs to the same
    // session.
    desktop::widgets::showAuditDialog(stop.ctx, h.id, h.dialogs->manager());
  });
  tour.add(w, QStringLiteral("switch-sides"), kSize, [](TourStop& stop) {
    DialogsHolder& h = sessionHolder(stop);
    desktop::widgets::showConfirmSwitchSidesDialog(stop.ctx, h.id, QStringLiteral("123456789"),
                                                   h.dialogs->manager());
  });
  tour.add(w, QStringLiteral("wayland-keyboard"), kSize, [](TourStop& stop) {
    DialogsHolder& h = sessionHolder(stop);
    // The id is passed twice, as text and as a QUuid. WithoutBraces gives the 36-character form,
    // not the 38 characters with braces. The callback at the end is a coroutine that finishes at
    // once.
    desktop::widgets::showWaylandKeyboardInputWarningDialog(
        stop.ctx, h.id.toString(QUuid::WithoutBraces), h.id, h.dialogs->manager(),
        QStringLiteral("123456789"), []() -> QCoro::Task<void> { co_return; });
  });
}

}  // namespace app::tour
