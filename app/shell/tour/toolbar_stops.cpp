// The session toolbar in the tour: over a simulated computer's desktop, docked
// at the top and at a side, collapsed, while it is dragged, with each of its
// menus open (and the display menu's resolution submenu, and its "Adjust Window" for a display that
// fits the screen); the remote window's tabs with a tab's menu open;
// and the print job, screenshot and end-of-connection note dialogs of a session.
#include <dlfcn.h>

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/print_job_dialog.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/screenshot_dialog.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/voice_call_status.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using namespace app::models;
using desktop::widgets::RemoteToolbar;

// The computer most stops connect to; the tab-menu stop also finds its tab header by comparing a
// property with this id.
const QString kPeer = QStringLiteral("123456789");
// Its one display, 720 x 450, fits the tour's screen at its own size.
const QString kSmallDisplayPeer = QStringLiteral("903412668");

// Pumps this thread's events until `done` holds, testing it before the first pass, so a condition
// already met costs nothing. After 10 s it throws `what`; Tour::run catches that, logs the text
// and goes on without the shot. `done` may capture locals by reference, since it is not kept after
// the call.
template <class Pred>
void waitFor(Pred done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) throw std::runtime_error(what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// A session with its picture and toolbar, living as long as the shot.
struct Scene : QObject {
  using QObject::QObject;
  // The toolbar and the view go before the session and the models they show.
  ~Scene() override {
    // These are QPointers, so a widget its parent has already deleted reads as null here and is
    // not deleted twice.
    delete toolbar;
    delete view;
  }
  // Declared before `state`, so destroyed after it: members go in reverse order once the
  // destructor body has removed the widgets.
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<ToolbarState> state;
  QPointer<RemoteToolbar> toolbar;
  QPointer<QWidget> view;
};

// Connects to `peer` inside the stop's content and returns once the toolbar is visible on `edge`.
// The shared states and the view are made before the session starts; the session's own edge and
// position are written after its first picture and before the toolbar is built.
Scene& scene(TourStop& stop, const QString& edge = QStringLiteral("top"), const QString& peer = kPeer) {
  auto& bind = stop.ctx.bind();
  (void)QCoro::waitFor(bind.mainSetLocalOption("allow-multi-edge-toolbar-dock", edge == "top" ? "" : "Y"));
  // The content owns the scene, so the returned reference is valid until the frame is deleted
  // after the shot.
  auto* s = new Scene(stop.content);
  s->ffi = std::make_shared<FFI>(stop.ctx);
  SessionPicture& picture = installSessionPicture(*s->ffi);
  initSharedStates(stop.ctx.container(), peer);
  s->view = new desktop::widgets::RemoteImageView(picture.image(), picture.canvas(), picture.cursor(), {},
                                                  stop.content);
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(s->view);
  // No events have run since the view joined the layout, so the canvas is given the content's size
  // by hand, such as 1100 x 640.
  picture.canvas().setAreaSize(QSizeF(stop.content->size()));
  s->ffi->start(peer, {.password = QStringLiteral("glimmer")});
  s->ffi->ffiModel->updateEventListener(s->ffi->sessionId, peer);
  // Both are needed, the computer's details and a first frame, before options are written to the
  // session and the toolbar is put over its picture.
  waitFor([&] { return s->ffi->ffiModel->peerInfo->isSet && picture.hasImage(); },
          "no frame from the computer");
  (void)QCoro::waitFor(bind.sessionPeerOption(s->ffi->sessionId, "remote-menubar-edge", edge));
  (void)QCoro::waitFor(bind.sessionPeerOption(s->ffi->sessionId, "remote-menubar-frac", "0.5"));
  s->state = std::make_unique<ToolbarState>(stop.ctx);
  s->toolbar = new RemoteToolbar(*s->ffi, *s->state, peer, stop.ctx.dialogManager(), s->view);
  s->toolbar->inlineMenus = true;
  waitFor(
      [&] {
        // Being visible is not enough: the model must also have taken the edge written above, or
        // the shot could catch the toolbar on another side.
        return s->toolbar->isVisible() && s->toolbar->model().edge.value() == toolbarEdgeFromText(edge);
      },
      "the toolbar did not show");
  // The view's own size, for the scroll bars and the picture, once laid out.
  QCoreApplication::processEvents();
  return *s;
}

// A session tab's page: the remote picture with the toolbar over it.
class TourSessionPage : public QWidget, public desktop::widgets::SessionTabPage {
 public:
  // Blocks, pumping events, until the computer's picture is there, and throws after 10 s without
  // one. A page that exists therefore has its session, toolbar state and dialogs ready for the
  // accessors below.
  TourSessionPage(WindowContext& ctx, const QString& peer, const QString& password) {
    m_ffi = std::make_shared<FFI>(ctx);
    SessionPicture& picture = installSessionPicture(*m_ffi);
    initSharedStates(ctx.container(), peer);
    // Registered before the session starts, as the window does when it makes a tab.
    ConnectionTypeState::init(ctx.container(), peer);
    auto* view =
        new desktop::widgets::RemoteImageView(picture.image(), picture.canvas(), picture.cursor(), {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // The manager's address is taken before the move, which leaves `dialogs` null. The session
    // then owns the object and m_dialogs is a plain pointer into it. The handover comes before
    // start(), so the session has a place for its dialogs while it connects.
    auto dialogs = std::make_unique<desktop::widgets::SessionDialogs>(*m_ffi, view);
    m_dialogs = &dialogs->manager();
    m_ffi->setUi(std::move(dialogs));
    m_ffi->start(peer, {.password = password});
    m_ffi->ffiModel->updateEventListener(m_ffi->sessionId, peer);
    waitFor([&] { return m_ffi->ffiModel->peerInfo->isSet && picture.hasImage(); },
            "no frame from the computer");
    m_state = std::make_unique<ToolbarState>(ctx);
    // Not kept in a member: it sits in the view and goes with it when the destructor deletes the
    // page's direct children.
    new RemoteToolbar(*m_ffi, *m_state, peer, *m_dialogs, view);
  }
  // The view and the toolbar go before the session and the models they show.
  ~TourSessionPage() override { qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)); }
  FFI* session() const override { return m_ffi.get(); }
  ToolbarState* toolbarState() const override { return m_state.get(); }
  common::OverlayDialogManager* sessionDialogs() const override { return m_dialogs; }

 private:
  // First of the members, so last to go: the toolbar state is destroyed before the session.
  std::shared_ptr<FFI> m_ffi;
  std::unique_ptr<ToolbarState> m_state;
  common::OverlayDialogManager* m_dialogs = nullptr;
};

// Makes five passes over the event queue, so that events posted during one pass, such as layout
// requests, are handled in a later one. It checks no condition and cannot fail; use waitFor where
// a state has to be reached.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Answers of the stand-in core in place of its own, for as long as `owner` lives.
void answerWhile(QObject* owner, const QJsonObject& answers) {
  using Configure = bool (*)(const char*);
  auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure"));
  if (!configure) return;
  configure(QJsonDocument(QJsonObject{{"answers", answers}}).toJson(QJsonDocument::Compact).constData());
  QJsonObject back;
  // The undo message names the same keys with null in place of an answer, so it does not mention
  // answers given for other calls.
  for (auto it = answers.begin(); it != answers.end(); ++it) back.insert(it.key(), QJsonValue::Null);
  const QByteArray undo = QJsonDocument(QJsonObject{{"answers", back}}).toJson(QJsonDocument::Compact);
  // The lambda holds its own copy of the bytes, because this function has long returned when the
  // owner goes. With the stop's content as owner, that happens before the next shot is built.
  QObject::connect(owner, &QObject::destroyed, [configure, undo] { configure(undo.constData()); });
}

// Opens the named menu, waits until the toolbar reports one as open and gives it time to lay out.
// A menu that does not come up fails the shot.
void openToolbarMenu(Scene& s, const QString& name) {
  s.toolbar->openMenu(name);
  waitFor([&] { return s.toolbar->openedMenu() != nullptr; }, "the menu did not open");
  settle();
}

}  // namespace

// Nothing is built here: the lambdas run later, from Tour::run, once for the light look and once
// for the dark, so each has to reach its state from an empty window.
void addToolbarStops(Tour& tour) {
  tour.add(QStringLiteral("toolbar"), QStringLiteral("docked-top"), {1100, 640}, [](TourStop& stop) {
    scene(stop);
    settle();
  });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("docked-left"), {1100, 640}, [](TourStop& stop) {
    // An edge other than top makes scene() set the multi-edge option to Y before it builds the
    // toolbar.
    scene(stop, QStringLiteral("left"));
    settle();
  });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("collapsed"), {1100, 640}, [](TourStop& stop) {
    Scene& s = scene(stop);
    // Changed once the toolbar is already showing, so the change needs the passes of settle() to
    // reach the screen.
    s.state->collapse = true;
    settle();
  });
  // With both monitor-switch options on, the collapsed handle cycles the displays.
  tour.add(
      QStringLiteral("toolbar"), QStringLiteral("collapsed-display-switch"), {1100, 640}, [](TourStop& stop) {
        auto& bind = stop.ctx.bind();
        // Written before scene(), so that both options are in place when the toolbar is built.
        for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"})
          (void)QCoro::waitFor(bind.mainSetLocalOption(key, "Y"));
        // Off again for the stops after it; the core takes a write when it is called.
        QObject::connect(stop.content, &QObject::destroyed, [&ctx = stop.ctx] {
          for (const char* key : {"allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"})
            ctx.scope().start([&] { return ctx.bind().mainSetLocalOption(key, ""); }, "Tour", "an option");
        });
        Scene& s = scene(stop);
        s.state->collapse = true;
        waitFor(
            [&] {
              // The handle may not exist yet and the switcher may come after it, so both are
              // looked up afresh at each test.
              return s.toolbar->handle() && s.toolbar->handle()->findChild<QWidget*>("toolbarMinMonitor");
            },
            "no display switcher on the handle");
        settle();
      });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("floating-drag"), {1100, 640}, [](TourStop& stop) {
    Scene& s = scene(stop, QStringLiteral("bottom"));
    RemoteToolbarModel& m = s.toolbar->model();
    // The grab point is the middle of the handle in the view's coordinates; mapTo() requires the
    // view to be an ancestor of the handle.
    const QPoint grab = s.toolbar->handle()->mapTo(s.view, s.toolbar->handle()->rect().center());
    m.beginDrag(grab, s.toolbar->pos());
    // In a view of 1100 x 640 the pointer ends at (1090, 192), 10 from the right edge and 30% of
    // the way down. The drag goes through the model without mouse events and is not ended, so the
    // shot catches it under way.
    m.updateDrag(QPointF(s.view->width() - 10, s.view->height() * 0.3), QSizeF(s.view->size()));
    settle();
  });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("display-menu"), {1100, 700}, [](TourStop& stop) {
    Scene& s = scene(stop);
    (void)QCoro::waitFor(stop.ctx.bind().sessionSetViewStyle(s.ffi->sessionId, QStringLiteral("custom")));
    // The view style is set first, so the menu opens on a session already in the custom style.
    s.toolbar->openMenu(QStringLiteral("display"));
    waitFor([&] { return s.toolbar->openedMenu() != nullptr; }, "the display menu did not open");
    settle();
  });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("control-menu"), {1100, 640}, [](TourStop& stop) {
    Scene& s = scene(stop);
    s.toolbar->openMenu(QStringLiteral("control"));
    settle();
  });
  // `name` points to a string literal, so a copied pointer is enough although the lambda runs long
  // after the loop. "chat" becomes the state "chat-menu" and the file toolbar-chat-menu-light.png.
  for (const char* name : {"monitor", "keyboard", "chat"})
    tour.add(QStringLiteral("toolbar"), QString::fromLatin1(name) + QStringLiteral("-menu"), {1100, 640},
             [name](TourStop& stop) { openToolbarMenu(scene(stop), QString::fromLatin1(name)); });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("voice-call-menu"), {1100, 640}, [](TourStop& stop) {
    // Given before the session starts, so that the sound inputs come from this list and not from
    // the machine that takes the shots.
    answerWhile(stop.content, {{"main_get_sound_inputs",
                                QJsonObject{{"value", QJsonArray{"Built-in Microphone", "USB Headset"}}}},
                               {"main_audio_support_loopback", QJsonObject{{"value", true}}}});
    Scene& s = scene(stop);
    (void)QCoro::waitFor(stop.ctx.bind().sessionRequestVoiceCall(s.ffi->sessionId));
    // The call connects some time after the request has returned, while events are pumped.
    waitFor([&] { return voiceCallModelOf(*s.ffi).status.value() == VoiceCallStatus::connected; },
            "the call did not connect");
    // Gives the toolbar time to take in the connected call before its menu is asked for.
    settle();
    openToolbarMenu(s, QStringLiteral("voiceCall"));
  });
  // A display small enough for the screen at its own size, alone in its window: the window can be fitted.
  tour.add(QStringLiteral("toolbar"), QStringLiteral("adjust-window"), {1100, 640}, [](TourStop& stop) {
    RemoteCountState::init(stop.ctx.container());
    Scene& s = scene(stop, QStringLiteral("top"), kSmallDisplayPeer);
    (void)QCoro::waitFor(stop.ctx.bind().sessionSetViewStyle(s.ffi->sessionId, QStringLiteral("original")));
    // A picture of another type would make the cast throw std::bad_cast, which Tour::run reports
    // like other failures of a stop.
    auto& picture = dynamic_cast<SessionPicture&>(s.ffi->picture());
    (void)QCoro::waitFor(picture.canvas().updateViewStyle());
    openToolbarMenu(s, QStringLiteral("display"));
    // Searches the open menu again at each test, since the entry can be added after the menu has
    // opened.
    auto offered = [&] {
      for (auto* label : s.toolbar->openedMenu()->findChildren<QLabel*>())
        if (label->text() == QLatin1String("Adjust Window")) return true;
      return false;
    };
    waitFor(offered, "no Adjust Window");
    settle();
  });
  tour.add(QStringLiteral("toolbar"), QStringLiteral("resolution-menu"), {1100, 700}, [](TourStop& stop) {
    // The answer's value is JSON text inside a string, not a nested object.
    answerWhile(stop.content, {{"main_get_main_display", QJsonObject{{"value", R"({"w":1280,"h":720})"}}}});
    Scene& s = scene(stop);
    openToolbarMenu(s, QStringLiteral("display"));
    QPushButton* opener = nullptr;
    // Submenu rows share one object name, so the right one is told by its label, and the button to
    // press is taken from that same row.
    for (QWidget* row : s.toolbar->openedMenu()->findChildren<QWidget*>(QStringLiteral("menuSubmenu")))
      for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == QLatin1String("Resolution")) opener = row->findChild<QPushButton*>();
    // The click below needs a button; the throw turns its absence into a skipped shot with a
    // reason in the log.
    if (!opener) throw std::runtime_error("no resolution submenu");
    opener->click();
    settle();
  });
  tour.add(QStringLiteral("remote-window"), QStringLiteral("tab-menu"), {1100, 680}, [](TourStop& stop) {
    // The tab page fills the window in place of scene(); the session lives in the body of the
    // first tab.
    auto* page = new desktop::ConnectionTabPage(stop.ctx, QJsonObject{{"windowId", stop.ctx.windowId()}},
                                                stop.content);
    page->inlineMenus = true;
    auto* layout = new QVBoxLayout(stop.content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // The peer's id serves as the tab's key as well as its label, and the header search and
    // showTabMenu() below go by that key.
    auto tab = [&](const QString& peer, QWidget* body) {
      auto info = std::make_shared<desktop::TabInfo>();
      info->key = info->label = peer;
      info->selectedIcon = info->unselectedIcon = QStringLiteral("desktop_windows");
      info->page = body;
      page->controller().add(info);
    };
    // The page's constructor returns with the picture already in, so this tab is complete when it
    // is added.
    tab(kPeer, new TourSessionPage(stop.ctx, kPeer, QStringLiteral("glimmer")));
    // A second tab still connecting: no badge yet.
    tab(QStringLiteral("987654321"), new QWidget);
    // Index 0 is the session's tab, since it was added first.
    page->controller().jumpTo(0);
    settle();
    QWidget* header = nullptr;
    // Headers share an object name too; which tab one belongs to is told by the `key` property of
    // its parent.
    for (auto* h : page->findChildren<QWidget*>(QStringLiteral("remoteTabHeader")))
      if (h->parentWidget() && h->parentWidget()->property("key") == kPeer) header = h;
    if (!header) throw std::runtime_error("no tab header");
    // The bottom middle of the header in screen coordinates: for a header of 160 x 36 the local
    // point is (80, 36).
    page->showTabMenu(kPeer, header->mapToGlobal(QPoint(header->width() / 2, header->height())));
    settle();
  });
  tour.add(QStringLiteral("session"), QStringLiteral("print-job"), {900, 640}, [](TourStop& stop) {
    stop.ctx.dialogManager().setOverlayHost(stop.content);
    // No session stands behind this dialog: the id is made up on the spot, the job number is 1 and
    // the path is just a name, with no file written here.
    desktop::widgets::showPrinterRequestDialog(stop.ctx, stop.ctx.dialogManager(), QUuid::createUuid(), 1,
                                               QStringLiteral("/tmp/job.pdf"));
    settle();
  });
  tour.add(QStringLiteral("session"), QStringLiteral("audit-note"), {1000, 680}, [](TourStop& stop) {
    (void)QCoro::waitFor(stop.ctx.bind().mainSetLocalOption("allow-ask-for-note", "Y"));
    Scene& s = scene(stop);
    auto dialogs = std::make_unique<desktop::widgets::SessionDialogs>(*s.ffi, s.view);
    // Taken before the move below, which leaves `dialogs` null; the session then keeps the object
    // that this reference points into.
    common::OverlayDialogManager& manager = dialogs->manager();
    s.ffi->setUi(std::move(dialogs));
    (void)desktop::widgets::showAuditNoteDialog(*s.ffi, manager, std::nullopt, {}, {});
    settle();
    // Filled after settle(), when the dialog has had time to be built. A missing field does not
    // fail the shot; the dialog is then taken without the text.
    if (auto* field = stop.content->findChild<desktop::widgets::NoteTextField*>())
      field->editor()->setPlainText(QStringLiteral("Printer driver updated; the user printed a test page."));
    settle();
  });
  tour.add(QStringLiteral("session"), QStringLiteral("screenshot"), {900, 640}, [](TourStop& stop) {
    Scene& s = scene(stop);
    stop.ctx.dialogManager().setOverlayHost(stop.content);
    // The reply is handed straight to the handler; no screenshot is requested from the computer
    // first.
    desktop::widgets::handleScreenshot(*s.ffi, stop.ctx.dialogManager(), QJsonObject{{"msg", ""}});
    settle();
  });
}

}  // namespace app::tour
