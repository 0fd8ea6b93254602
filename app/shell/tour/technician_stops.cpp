// The technician page in the tour: the sign-in view with the password, in
// e-mail mode, at the two-step code, waiting for the browser and after a
// refused sign-in; the signed-in header over the fleet; the fleet wide and
// narrow, searched, by group, empty both ways and paused, a computer's menu
// for an administrator and for a technician, renaming and the delete
// question; one computer's Host update, Wake PC, WAN IP, groups and create
// group dialogs, and the cloud-backup download's; sharing with an existing or a new user, Host
// invitations, rollouts and each settings tab; and the notice of a locked keychain. Each stop runs the
// account stand-in's fixture as a program of its own (GLIMMERSTEAD_ACCOUNT_STANDIN names it) for as long as
// its shot.
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/window_context.h"
#include "features/technician/model/backup_progress.h"
#include "features/technician/view/backup_download.h"
#include "features/technician/view/computer_list.h"
#include "features/technician/view/fleet_view.h"
#include "features/technician/view/technician_page.h"
#include "kit/widgets/overlay.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// The size most stops here pass to the tour. The two narrow ones pass 600 or 640 by 760 instead.
constexpr QSize kSize{1100, 760};

// Turns the event loop in rounds of at most about 20 ms until done() holds, so replies and timers
// are handled on this thread meanwhile. It gives up after 10 seconds and returns in the same way,
// with no result to tell the two apart. The condition is tested first, so one that already holds
// costs no event processing.
template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A keychain in memory: nothing saved, or locked.
class TourCredentials : public models::GlimmersteadCredentialStore {
 public:
  // Fixed for the life of the object. Only read() looks at it; write() and clear() succeed whether
  // or not the keychain is locked.
  explicit TourCredentials(bool locked) : m_locked(locked) {}
  QCoro::Task<std::optional<QString>> read() override {
    // read() is a coroutine, so the exception is stored in the task and reaches whoever awaits it,
    // not the code that merely calls read().
    if (m_locked) throw models::GlimmersteadPlatformError(QStringLiteral("keychain_unavailable"), {}, -25308);
    // An empty optional means nothing is stored, which is a normal answer and not an error.
    co_return std::nullopt;
  }
  // Accepts the value and drops it, so a sign-in leaves nothing behind that a later read() could
  // return.
  QCoro::Task<void> write(QString) override { co_return; }
  QCoro::Task<void> clear() override { co_return; }

 private:
  bool m_locked;
};

// The running program and the two values it announces. It is held by shared pointer because it
// must outlive the function that starts it; destroying the last reference destroys the QProcess,
// which kills the program if it still runs.
struct Standin {
  QProcess process;
  QString origin, ca;
};

// Starts the program and blocks until both an origin line and a ca line have come, in either
// order. It throws when the variable is unset or empty, when the program cannot start or ends too
// soon, and when two minutes pass, so a caller gets either both values or an exception.
std::shared_ptr<Standin> startStandin() {
  const QString program = qEnvironmentVariable("GLIMMERSTEAD_ACCOUNT_STANDIN");
  if (program.isEmpty()) throw std::runtime_error("GLIMMERSTEAD_ACCOUNT_STANDIN names no account stand-in");
  auto standin = std::make_shared<Standin>();
  standin->process.start(program, {});
  QByteArray out;
  // Generous: it makes its certificates first, which takes long on a loaded machine.
  const QDeadlineTimer deadline(std::chrono::minutes(2));
  // One deadline covers all rounds: each wait gets only the time that is left. waitForReadyRead()
  // also returns false when the process has ended or never started, which leaves the loop early
  // and leads to the throw below.
  while (!deadline.hasExpired() &&
         standin->process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    out += standin->process.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
      // mid(7) cuts off the seven characters of the word and its space, and mid(3) below does the
      // same for the shorter prefix. Lines with neither prefix are ignored.
      if (line.startsWith("origin ")) standin->origin = QString::fromUtf8(line.mid(7));
      if (line.startsWith("ca ")) standin->ca = QString::fromUtf8(line.mid(3));
    }
    if (!standin->origin.isEmpty() && !standin->ca.isEmpty()) return standin;
  }
  throw std::runtime_error("the account stand-in did not start");
}

// The page in the stop's content, its first reads answered.
technician::GlimmersteadTechnicianPage* page(TourStop& stop, bool locked = false) {
  auto standin = startStandin();
  technician::TechnicianOptions options;
  // Both values belong to the program started for this stop. It makes its own certificates, so its
  // authority has to be passed along with its address.
  options.origin = standin->origin;
  options.extraCaFile = standin->ca;
  options.openUrl = [](const QUrl&) { return true; };  // the tour's browser opens nothing
  options.openQuickSupportUrl = [](const QString&) { return true; };
  options.credentials = std::make_shared<TourCredentials>(locked);
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* p = new technician::GlimmersteadTechnicianPage(stop.ctx, options);
  layout->addWidget(p);
  // Without this the last reference would go when the function returns, and the server would be
  // killed under the page.
  stop.keep = standin;
  // Both conditions must hold in the same round: being idle does not end the wait while the
  // browser sign-in is not yet offered.
  waitFor([p] { return p->model().idle() && p->model().browserOffered(); });
  return p;
}

// setText() does not send textEdited, which Qt keeps for changes made by the user, so the signal
// is emitted by hand for whatever listens to it. The field must be a QLineEdit inside the page, as
// the pointer is used unchecked.
void typeIn(technician::GlimmersteadTechnicianPage* p, const char* field, const QString& text) {
  auto* f = p->findChild<QLineEdit*>(QString::fromLatin1(field));
  f->setText(text);
  emit f->textEdited(text);
}

// Starts the sign-in through the model rather than a button. It returns once the model is idle
// again, whatever the outcome: signed in, asked for a two-step code, or refused. Callers look at
// the model for which one it was.
void signIn(technician::GlimmersteadTechnicianPage* p, const QString& email, const QString& password) {
  typeIn(p, "emailField", email);
  typeIn(p, "passwordField", password);
  p->model().signIn();
  waitFor([p] { return p->model().idle(); });
}

// Signed in and the fleet listed; the two-step account gives its code.
technician::GlimmersteadTechnicianPage* fleet(TourStop& stop, const char* email = "tech@glimmerstead.test") {
  auto* p = page(stop);
  signIn(p, QString::fromLatin1(email), QStringLiteral("glimmer-demo"));
  // An account without the second step skips this block. For the others the same signIn() is
  // called again, and the code must be set before it.
  if (p->model().twoStepPending()) {
    p->model().setCode(QStringLiteral("246810"));
    p->model().signIn();
    waitFor([p] { return p->model().idle(); });
  }
  // The groups are waited for as well as the account. The test is for more than one, so a list
  // with a single entry does not end the wait.
  waitFor([p] { return p->model().account() && p->model().groups().size() > 1; });
  return p;
}

// Reads the list the model holds now, so call it after fleet() has filled it. An id that is not
// listed gives an empty object rather than an error.
QJsonObject computerOf(technician::GlimmersteadTechnicianPage* p, const QString& id) {
  for (const QJsonValue& v : p->model().computers())
    if (v.toObject().value(QLatin1String("id")) == id) return v.toObject();
  return {};
}

// A click on a cell of the computer's row, as the pointer makes it.
void clickCell(technician::GlimmersteadTechnicianPage* p, const QString& id, technician::ComputerCell cell) {
  technician::ComputerList* list = p->fleet()->list();
  // Pending layout and list updates have to run first, or the rectangle asked for next could be
  // out of date.
  QCoreApplication::processEvents();
  const QPoint at = list->cellRect(id, cell).center();
  // An item view receives its mouse input on the viewport, so the events go there and the point is
  // taken in its coordinates.
  QWidget* viewport = list->view()->viewport();
  // The point is given twice, in the viewport and mapped to the screen. The last button argument
  // is the state after the event: left held for the press, none for the release.
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    {});
  // sendEvent() delivers before it returns and does not take ownership, so an event on the stack
  // will do.
  QCoreApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      {});
  QCoreApplication::sendEvent(viewport, &release);
}

// What the dialogs of a computer are looked up by: they sit over the page's window.
template <class W>
W* find(technician::GlimmersteadTechnicianPage* p, const char* name) {
  // Searches all descendants of the window, hidden ones included, and gives null when no widget
  // has both the name and the type. Where stacked dialogs repeat a name it cannot tell them apart;
  // topDialogPart() is for that.
  return p->window()->findChild<W*>(QString::fromLatin1(name));
}

// A missing label, a hidden one and one without text all give an empty string, so a wait for
// non-empty text also waits for the label to be shown. isVisibleTo() asks about the label within
// its window, so the answer does not depend on the window itself being on screen.
QString labelText(technician::GlimmersteadTechnicianPage* p, const char* name) {
  auto* label = find<QLabel>(p, name);
  return label && label->isVisibleTo(label->window()) ? label->text() : QString();
}

// False as long as the button does not exist, so one wait covers both the opening of a dialog and
// the moment its button can be used. It does not ask whether the button is visible.
bool enabled(technician::GlimmersteadTechnicianPage* p, const char* name) {
  auto* button = find<QAbstractButton>(p, name);
  return button && button->isEnabled();
}

// Does nothing when the button is missing, and click() does nothing on a disabled one. Where a
// button depends on a reply, wait for it with enabled() first.
void press(technician::GlimmersteadTechnicianPage* p, const char* name) {
  if (auto* button = find<QAbstractButton>(p, name)) button->click();
}

// Compares the whole text exactly, so a changed wording in the dialog must be changed in the stop
// too, or the wait runs its full 10 seconds.
void waitForText(technician::GlimmersteadTechnicianPage* p, const char* name, const QString& text) {
  waitFor([&] { return labelText(p, name) == text; });
}

// Keeps `thing` alive with what the stop keeps already, until the shot is taken.
template <class T>
void keepAlso(TourStop& stop, T thing) {
  auto both = std::make_shared<std::pair<std::shared_ptr<void>, T>>(stop.keep, std::move(thing));
  stop.keep = both;
}

// A computer the server no longer knows: its dialogs show their errors.
QJsonObject goneComputer() {
  // Built by hand because computerOf() finds listed computers only and would give an empty object
  // for this id.
  return {{QStringLiteral("id"), QStringLiteral("dev-gone")},
          {QStringLiteral("siteName"), QStringLiteral("Old kiosk")},
          {QStringLiteral("platform"), QStringLiteral("windows")}};
}

// A part of the newest dialog: closed dialogs may linger until they are deleted.
template <class W>
W* topDialogPart(WindowContext& ctx, const char* name) {
  // Takes the last tag as the newest dialog. The result is null when no dialog is open or the part
  // is not in it, and it should be asked for afresh at each step, since opening or closing a
  // dialog changes the answer.
  const QStringList tags = ctx.dialogManager().tags();
  QWidget* top = tags.isEmpty() ? nullptr : ctx.dialogManager().dialogOf(tags.last());
  return top ? top->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}

// The settings dialog from the header's button, on the named tab.
void settingsTab(technician::GlimmersteadTechnicianPage* p, const char* tab) {
  press(p, "settingsButton");
  // The tab's button is part of the dialog, and press() skips a missing button silently, so the
  // dialog must be there before the next line.
  waitFor([p] { return find<QWidget>(p, "settingsDialog") != nullptr; });
  // The name keeps the tab's spelling, spaces included, as in settingsTab-Invite Links. The
  // temporary byte array lives until press() has returned.
  press(p, (QByteArray("settingsTab-") + tab).constData());
}

// The share dialog of a computer, its recipients read.
void share(technician::GlimmersteadTechnicianPage* p, const char* id, bool group) {
  // The flag picks between sharing the computer's group and the computer alone. The wait then asks
  // for the button to be shown, not merely to exist.
  p->model().deviceAction(group ? QStringLiteral("share-group") : QStringLiteral("share-computer"),
                          computerOf(p, QString::fromLatin1(id)));
  waitFor([p] {
    auto* b = find<QAbstractButton>(p, "shareExisting");
    return b && b->isVisibleTo(b->window());
  });
}

// Here the name belongs to a widget that contains the line edit, whereas typeIn() expects the edit
// itself to carry it. No textEdited is sent, and a missing field is skipped.
void fill(technician::GlimmersteadTechnicianPage* p, const char* field, const QString& text) {
  if (auto* f = find<QWidget>(p, field))
    if (auto* edit = f->findChild<QLineEdit*>()) edit->setText(text);
}

// The rollouts over the settings dialog, the Hosts read.
void rollouts(technician::GlimmersteadTechnicianPage* p) {
  settingsTab(p, "Admin");
  press(p, "settingsUpdateHosts");
  // At least one row must be listed, so that selecting all afterwards has something to select.
  waitFor([p] {
    auto* list = find<QListWidget>(p, "rolloutsList");
    return list && list->count() > 0;
  });
}

void addSharingStops(Tour& tour) {
  tour.add("technician", "share-existing-user", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    share(p, "dev-front-desk", false);
    // Item 1 is the second row, hence the check for more than one. The signal is emitted by hand
    // because choosing a row from code does not send itemClicked.
    if (auto* users = find<QListWidget>(p, "shareUsers"); users && users->count() > 1)
      emit users->itemClicked(users->item(1));
  });
  tour.add("technician", "share-group-warning", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    share(p, "dev-front-desk", true);
    press(p, "shareAcknowledge");
  });
  tour.add("technician", "share-invitation", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    share(p, "dev-studio", false);
    press(p, "shareCreate");
    fill(p, "shareName", QStringLiteral("Nia Park"));
    fill(p, "shareEmail", QStringLiteral("nia@example.test"));
    press(p, "shareSave");
    // Only the beginning of the sentence is compared, so what follows it does not matter to the
    // wait.
    waitFor([p] { return labelText(p, "shareInvitationText").startsWith(QStringLiteral("The password")); });
  });
  tour.add("technician", "invite-result", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    settingsTab(p, "Invite Links");
    press(p, "inviteHistoryCreate");
    waitFor([p] { return enabled(p, "inviteCreate"); });
    press(p, "inviteCreate");
    waitFor([p] { return !labelText(p, "inviteUrl").isEmpty(); });
  });
  tour.add("technician", "invite-history", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    settingsTab(p, "Invite Links");
    WindowContext& ctx = stop.ctx;
    // Makes two invitations through the dialogs: open, create, confirm, then wait for the new row.
    // The server is fresh for this stop, so round 0 waits for invite-inv-1 and round 1 for
    // invite-inv-2.
    for (int i = 0; i < 2; ++i) {
      waitFor([p] { return enabled(p, "inviteHistoryCreate"); });
      press(p, "inviteHistoryCreate");
      waitFor([&ctx] {
        // In the second round the first round's closed dialog may still exist with a button of the
        // same name, so the part is taken from the newest dialog.
        auto* b = topDialogPart<QAbstractButton>(ctx, "inviteCreate");
        return b && b->isEnabled();
      });
      topDialogPart<QAbstractButton>(ctx, "inviteCreate")->click();
      waitFor([&ctx] {
        auto* b = topDialogPart<QAbstractButton>(ctx, "inviteOk");
        return b && b->isVisibleTo(b->window());
      });
      topDialogPart<QAbstractButton>(ctx, "inviteOk")->click();
      waitFor([p, i] { return find<QWidget>(p, i ? "invite-inv-2" : "invite-inv-1") != nullptr; });
    }
    waitFor([p] { return enabled(p, "inviteHistoryRefresh"); });
    // The revoke button is searched for inside this one row, because its name is not specific to
    // an invitation and a search of the whole window could hit the other row. The second
    // invitation is left as it is.
    if (auto* row = find<QWidget>(p, "invite-inv-1"))
      if (auto* revoke = row->findChild<QAbstractButton*>(QStringLiteral("inviteRowRevoke"))) revoke->click();
    waitFor([p] { return enabled(p, "inviteHistoryRefresh"); });
  });
  tour.add("technician", "rollouts-choosing", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    rollouts(p);
    press(p, "rolloutsSelectAll");
  });
  tour.add("technician", "rollouts-running", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    rollouts(p);
    press(p, "rolloutsSelectAll");
    press(p, "rolloutsStart");
    // The start button only brings up a question; the rollout begins from the button inside it, so
    // the question must exist first.
    waitFor([p] { return find<QWidget>(p, "rolloutQuestionDialog") != nullptr; });
    press(p, "rolloutQuestionStart");
    waitFor([p] { return labelText(p, "rolloutsStatus") == QStringLiteral("Rollout: running"); });
  });
  // Invite Links shows in the history's stop.
  for (const char* tab : {"General", "File", "Admin"}) {
    // The state name is the tab in lower case with hyphens for spaces, so General gives
    // settings-general. The tab itself is passed on unchanged, since the button's name needs the
    // original spelling.
    QString state =
        QStringLiteral("settings-") + QString::fromLatin1(tab).toLower().replace(QLatin1Char(' '), '-');
    tour.add("technician", state, kSize, [tab](TourStop& stop) {
      auto* p = fleet(stop);
      settingsTab(p, tab);
      // This button belongs to the invitation history, not to the tabs shown here. The wait still
      // works because enabled() also finds widgets that are not visible.
      waitFor([p] { return enabled(p, "inviteHistoryRefresh"); });
    });
  }
}

}  // namespace

// Registers the stops without running them. Each one builds its own page against its own server,
// so no stop depends on what another has done.
void addTechnicianStops(Tour& tour) {
  tour.add("technician", "signin-password", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    // The fields are filled but nothing is sent, so the password need not be a valid one.
    typeIn(p, "emailField", QStringLiteral("tech@glimmerstead.test"));
    typeIn(p, "passwordField", QStringLiteral("secret"));
  });
  tour.add("technician", "signin-email-mode", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    p->model().toggleEmailMode();
    typeIn(p, "emailField", QStringLiteral("tech@glimmerstead.test"));
  });
  tour.add("technician", "signin-two-step", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    signIn(p, QStringLiteral("twostep@glimmerstead.test"), QStringLiteral("glimmer-demo"));
    // Three of the six digits that fleet() sends for this account, so the shot has the code half
    // typed and not submitted.
    typeIn(p, "codeField", QStringLiteral("246"));
  });
  tour.add("technician", "signin-waiting-for-browser", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    p->model().kestraneSignIn();
    // The page's openUrl reports success without opening anything, so no callback comes and the
    // waiting state lasts for the shot.
    waitFor([p] { return p->model().callbackPending() && p->model().busy(); });
  });
  tour.add("technician", "signin-error", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    // No further wait is needed: signIn() returns when the model is idle, which is after the
    // refusal.
    signIn(p, QStringLiteral("tech@glimmerstead.test"), QStringLiteral("not the password"));
  });
  tour.add("technician", "signed-in", kSize, [](TourStop& stop) {
    auto* p = page(stop);
    signIn(p, QStringLiteral("tech@glimmerstead.test"), QStringLiteral("glimmer-demo"));
    waitFor([p] { return p->model().account() && !p->model().computers().isEmpty(); });
  });
  tour.add("technician", "keychain-locked", kSize, [](TourStop& stop) { page(stop, true); });
  tour.add("technician", "fleet-narrow", {600, 760}, [](TourStop& stop) { fleet(stop); });
  tour.add("technician", "fleet-search", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    typeIn(p, "fleetSearch", QStringLiteral("ware"));
  });
  tour.add("technician", "fleet-no-match", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    typeIn(p, "fleetSearch", QStringLiteral("printer"));
  });
  tour.add("technician", "fleet-group-menu", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    // Switched off before the menu opens, so the menu comes up with this group already hidden.
    p->model().setGroupShown(QStringLiteral("g-site"), false);
    p->findChild<QToolButton*>(QStringLiteral("groupFilterButton"))->click();
  });
  // The address alone selects this state; fleet() uses one password for all accounts.
  tour.add("technician", "fleet-paused-empty", kSize,
           [](TourStop& stop) { fleet(stop, "paused@glimmerstead.test"); });
  tour.add("technician", "fleet-menu-admin", kSize, [](TourStop& stop) {
    // The default account is the administrator here, and the two-step account in the next stop is
    // the technician. The addresses do not tell the roles.
    auto* p = fleet(stop);
    clickCell(p, QStringLiteral("dev-laptop"), technician::ComputerCell::more);
  });
  tour.add("technician", "fleet-menu-technician", kSize, [](TourStop& stop) {
    auto* p = fleet(stop, "twostep@glimmerstead.test");
    clickCell(p, QStringLiteral("dev-front-desk"), technician::ComputerCell::more);
  });
  tour.add("technician", "fleet-rename", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("rename"), computerOf(p, QStringLiteral("dev-front-desk")));
  });
  tour.add("technician", "fleet-delete-question", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    // Only opens the question. Nothing confirms it, so the computer stays.
    p->model().deviceAction(QStringLiteral("delete"), computerOf(p, QStringLiteral("dev-studio")));
  });
  // One computer's dialogs.
  tour.add("technician", "host-update-available", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("update"), computerOf(p, QStringLiteral("dev-front-desk")));
    waitForText(p, "hostUpdateStatus", QStringLiteral("A Host update is available."));
  });
  tour.add("technician", "host-update-running", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("update"), computerOf(p, QStringLiteral("dev-kiosk")));
    waitForText(p, "hostUpdateStatus", QStringLiteral("Installing the Host update."));
  });
  tour.add("technician", "host-update-offline", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("update"), computerOf(p, QStringLiteral("dev-laptop")));
    // The same text as for the available update above, so the wait does not prove the offline
    // state; that comes from the computer chosen.
    waitForText(p, "hostUpdateStatus", QStringLiteral("A Host update is available."));
  });
  tour.add("technician", "host-update-failed", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("update"), goneComputer());
    waitForText(p, "hostUpdateStatus", QStringLiteral("Could not check for updates."));
  });
  tour.add("technician", "wake-ready", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wake"), computerOf(p, QStringLiteral("dev-laptop")));
    waitFor([p] { return enabled(p, "wake-attempt-router"); });
  });
  tour.add("technician", "wake-manual-chooser", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wake"), computerOf(p, QStringLiteral("dev-laptop")));
    waitFor([p] { return enabled(p, "wake-manual"); });
    press(p, "wake-manual");
    // The helper's box appears only after the manual choice is pressed, so it is waited for before
    // it is ticked.
    waitFor([p] { return find<QWidget>(p, "wake-helper-dev-front-desk") != nullptr; });
    if (auto* box = find<QAbstractButton>(p, "wake-helper-dev-front-desk")) box->click();
  });
  tour.add("technician", "wake-sent", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wake"), computerOf(p, QStringLiteral("dev-laptop")));
    waitFor([p] { return enabled(p, "wake-attempt-helper"); });
    press(p, "wake-attempt-helper");
    // The stand-in sends two seconds after the attempt; the dialog reads every three.
    waitFor([p] {
      // Sent after two seconds and read at most three later, the status is due after about five,
      // well within the 10 seconds of waitFor().
      return labelText(p, "wake-status-helper").startsWith(QStringLiteral("Wake packets were sent."));
    });
  });
  tour.add("technician", "wake-error", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wake"), goneComputer());
    waitFor([p] { return !labelText(p, "wakeError").isEmpty(); });
  });
  tour.add("technician", "wake-narrow", {640, 760}, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wake"), computerOf(p, QStringLiteral("dev-laptop")));
    waitFor([p] { return enabled(p, "wake-attempt-router"); });
  });
  tour.add("technician", "wan-ip", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("wan-ip"), computerOf(p, QStringLiteral("dev-front-desk")));
    waitFor([p] { return !labelText(p, "wan-ip-address").isEmpty(); });
  });
  tour.add("technician", "groups-none-ticked", kSize, [](TourStop& stop) {
    auto* p = fleet(stop);
    p->model().deviceAction(QStringLiteral("groups"), computerOf(p, QStringLiteral("dev-scanner")));
    waitFor([p] { return find<QWidget>(p, "deviceGroupsDialog") != nullptr; });
  });
  // The cloud-backup download's dialogs over the fleet, a third of the way and saved.
  tour.add("technician", "download-running", kSize, [](TourStop& stop) {
    // The fleet is only the background. No download runs: the dialogs are opened directly with
    // values made up here.
    fleet(stop);
    auto progress = std::make_shared<technician::BackupProgress>();
    // Shifting by 20 turns MiB into bytes: 100,663,296 of 268,435,456, which is 37.5 percent.
    progress->update(qint64(96) << 20, qint64(256) << 20);
    auto closer = std::make_shared<std::function<void(std::optional<QVariant>)>>();
    // What the call returns has to outlive this function, and so does the progress object, so both
    // are added to what the stop keeps.
    keepAlso(stop, technician::showBackupProgress(
                       stop.ctx, progress,
                       QStringLiteral("/Users/ada/Documents/Backups/backup-front-desk.zip"), closer));
    keepAlso(stop, progress);
  });
  tour.add("technician", "download-done", kSize, [](TourStop& stop) {
    fleet(stop);
    keepAlso(stop, technician::showBackupCompleted(
                       stop.ctx, QStringLiteral("/Users/ada/Documents/Backups/backup-front-desk.zip"), {}));
  });
  for (const bool inherit : {false, true}) {
    tour.add("technician", inherit ? "create-group-inherit" : "create-group-users", kSize,
             [inherit](TourStop& stop) {
               auto* p = fleet(stop);
               p->model().deviceAction(QStringLiteral("groups"),
                                       computerOf(p, QStringLiteral("dev-front-desk")));
               // The create dialog is opened from the groups dialog, so there are two waits: one
               // for the button that opens it, one for its list of users to have rows.
               waitFor([p] { return find<QWidget>(p, "deviceGroupsAdd") != nullptr; });
               press(p, "deviceGroupsAdd");
               waitFor([p] {
                 auto* list = find<QListWidget>(p, "createGroupUsers");
                 return list && list->count() > 0;
               });
               if (auto* name = find<QLineEdit>(p, "createGroupName"))
                 name->setText(QStringLiteral("Night shift"));
               if (inherit) {
                 if (auto* mode = find<QAbstractButton>(p, "createGroupInherit")) mode->click();
                 if (auto* choice = find<QComboBox>(p, "createGroupCopyFrom")) {
                   // setCurrentIndex() does not send activated(), which Qt keeps for a choice by
                   // the user, so it is emitted by hand with the same index, the second entry.
                   choice->setCurrentIndex(1);
                   emit choice->activated(1);
                 }
               } else if (auto* list = find<QListWidget>(p, "createGroupUsers")) {
                 list->item(2)->setCheckState(Qt::Checked);
                 list->item(0)->setCheckState(Qt::Checked);
               }
             });
  }
  addSharingStops(tour);
}

// The QuickSupport dialog over the fleet: empty, waiting for the customer,
// approved, refused by the server and with its link copied.
void addQuickSupportStops(Tour& tour) {
  // One row per stop. An empty number means nothing is typed, and then the expected status is not
  // looked at.
  struct QsStop {
    const char* state;
    const char* number;
    const char* until;  // the status shown, or "error" for the error line
    bool copy;
  };
  const std::vector<QsStop> stops = {
      {"quicksupport-empty", "", "", false},
      {"quicksupport-waiting", "1234-5678", "Waiting for the customer to click Allow in QuickSupport.",
       false},
      {"quicksupport-approved", "1234-5678", "Approved. Preparing the customer’s screen…", false},
      {"quicksupport-failed", "1111-2222", "error", false},
      {"quicksupport-link-copied", "", "", true},
  };
  for (const QsStop& s : stops) {
    // The row is captured by copy because the list is local to this function; its pointers lead to
    // string literals, which stay valid.
    tour.add("technician", s.state, kSize, [s](TourStop& stop) {
      auto* p = fleet(stop);
      press(p, "quickSupportButton");
      waitFor([p] { return find<QWidget>(p, "quickSupportDialog") != nullptr; });
      // Comes before the test for an empty number, because the stop that copies the link has none
      // and returns there.
      if (s.copy) press(p, "quickSupportCopy");
      if (*s.number == 0) return;
      auto* field = find<QLineEdit>(p, "quickSupportNumber");
      field->setText(QString::fromUtf8(s.number));
      // Emitted by hand for the same reason as in typeIn(), which cannot be used here since it
      // searches the page and not the dialogs over it.
      emit field->textEdited(field->text());
      press(p, "quickSupportConnect");
      // Wrapped in a QByteArray to compare the characters; == on two plain pointers would compare
      // addresses.
      if (QByteArray(s.until) == "error")
        waitFor([p] { return !labelText(p, "quickSupportError").isEmpty(); });
      else
        waitFor([p, s] { return labelText(p, "quickSupportStatus") == QString::fromUtf8(s.until); });
    });
  }
}

}  // namespace app::tour
