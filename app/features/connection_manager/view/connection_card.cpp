/*
 * Draws one connection in the connection manager and turns its buttons into calls to the core. A
 * ConnectionPage lays a ConnectionCard beside a chat or file log; the card stacks a header, a
 * permission board and a control panel. When the server model emits changed(), the card keeps its
 * header but replaces board and panel, so these never update themselves. Button actions pass
 * through checkClickTime(), which delays them and drops those that coincide with the technician's
 * own click. The delayed work runs in the card's scope, because the widget that was clicked may be
 * gone by then.
 */
#include "features/connection_manager/view/connection_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/connection_manager/log.h"
#include "features/connection_manager/model/cm_layout.h"
#include "features/connection_manager/view/file_log_page.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "session/audio_input.h"
#include "session/chat_model.h"
#include "session/chat_page.h"
#include "session/client.h"
#include "session/model.h"
#include "session/server_model.h"

namespace app::cm {

using models::Client;
using models::ClientType;
using models::ServerModel;

namespace {

// Serves twice in checkClickTime(): as the time to wait before asking, and as the least distance
// between the two clicks.
constexpr auto kClickWindow = std::chrono::milliseconds(120);

QString tx(WindowContext& ctx, const char* text) {
  return common::translate(ctx, QString::fromUtf8(text));
}

// Writes the colour as #AARRGGBB, so the alpha survives in the style sheet: the panel's red
// becomes #ffe53935 and Qt::transparent becomes #00000000.
QString css(const QColor& c) {
  return c.name(QColor::HexArgb);
}

// Makes a label without a parent; the layout it is added to takes it over. Names and ids come from
// the peer, so the format is fixed to plain text and a name containing tags is shown as typed
// instead of being rendered.
QLabel* whiteLabel(const QString& text, int size, bool bold = false, double opacity = 1.0) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QColor white(255, 255, 255);
  white.setAlphaF(float(opacity));
  label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3 background: transparent;")
                           .arg(css(white))
                           .arg(size)
                           .arg(bold ? QStringLiteral("font-weight: bold;") : QString()));
  return label;
}

ServerModel& serverOf(WindowContext& ctx) {
  return ServerModel::of(ctx);
}

}  // namespace

// Read afresh on each call, so a changed option counts from the next click. If reading throws, the
// answer is no, which keeps the click guard and the blocks in place.
bool allowRemoteCMModification(WindowContext& ctx) {
  try {
    return common::option2bool(QStringLiteral("allow-remote-cm-modification"),
                               ctx.bind().mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
  } catch (const std::exception& e) {
    qCDebug(lcCm).noquote() << "Failed to read allow-remote-cm-modification:" << e.what();
    return false;
  }
}

// Runs `action` unless the technician clicked at about the same time, which would mean the click
// here was probably theirs. With a click noted at 1000 and the technician's at 950 the distance is
// 50 and nothing happens; at 800 it is 200 and the action runs. The scope is held by reference
// across the wait, so pass one that outlives the clicked widget. When remote work is allowed the
// action runs at once, before this returns.
void checkClickTime(WindowContext& ctx, models::CallScope& scope, qint64 connId,
                    std::function<void()> action) {
  if (allowRemoteCMModification(ctx)) {
    action();
    return;
  }
  // Noted before anything is awaited, so the time spent in the bridge and in the sleep does not
  // count towards the distance.
  const qint64 noted = ctx.clock().now().toMSecsSinceEpoch();
  scope.start(
      [&ctx, &scope, connId, noted, action]() -> QCoro::Task<void> {
        co_await ctx.bind().cmCheckClickTime(int(connId));
        // The time is read after the wait and not before it, so a value that reaches the core
        // within these 120 ms is still seen.
        co_await scope.sleep(kClickWindow);
        const double clicked = co_await ctx.bind().cmGetClickTime();
        // Exactly 120 is still dropped. A technician's click later than the one here gives a
        // negative distance and is dropped as well.
        if (double(noted) - clicked > double(kClickWindow.count())) action();
      },
      "CM", "checkClickTime");
}

// ---- header ----------------------------------------------------------------------------

CmHeader::CmHeader(WindowContext& ctx, std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_client(std::move(client)), m_scope(ctx) {
  setObjectName(QStringLiteral("cmHeader"));
  // A QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#cmHeader { border-radius: 10px; background: qlineargradient(x1:0, y1:0, "
                     "x2:1, y2:1, stop:0 #1E88E5, stop:1 #0D47A1); }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  row->setAlignment(Qt::AlignTop);

  const QString name = m_client->name;
  // The fallback picture: the first letter of the name on a colour derived from it, or a question
  // mark for an empty name. It is handed to the avatar widget for when there is no image to show.
  auto* initial = new QLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1));
  initial->setTextFormat(Qt::PlainText);
  initial->setFixedSize(70, 70);
  initial->setAlignment(Qt::AlignCenter);
  initial->setStyleSheet(QStringLiteral("background: %1; color: white; font-size: 55px; font-weight: bold; "
                                        "border-radius: 15px;")
                             .arg(css(common::str2color(name))));
  // A peer that is not let in yet names no address to load.
  QWidget* avatar = common::buildAvatarWidget(ctx, safeAvatar(m_client->avatar), 70, 15, initial);
  avatar->setFixedSize(70, 70);
  row->addWidget(avatar, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* title = whiteLabel(name, 20, true);
  title->setObjectName(QStringLiteral("cmName"));
  title->setMinimumWidth(0);
  // With the Ignored policy a long name is cut off by the column instead of forcing the card, and
  // so the window, to become wider.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(title);
  column->addWidget(whiteLabel(QStringLiteral("(") + m_client->peerId + QStringLiteral(")"), 14));
  const ClientType type = m_client->type();
  // Adds a dimmed line saying what the connection is for. A plain remote session matches none of
  // the cases and gets no line.
  auto kindLine = [&](const QString& text) {
    auto* line = whiteLabel(text, 12, false, 0.7);
    line->setObjectName(QStringLiteral("cmKind"));
    column->addWidget(line);
  };
  if (type == ClientType::terminal) kindLine(tx(ctx, "Terminal"));
  if (type == ClientType::file) kindLine(tx(ctx, "Transfer file"));
  if (type == ClientType::camera) kindLine(tx(ctx, "View camera"));
  if (!m_client->portForward.isEmpty()) kindLine(QStringLiteral("Port Forward: ") + m_client->portForward);
  column->addSpacing(10);
  m_status = whiteLabel(QString(), 12);
  m_status->setObjectName(QStringLiteral("cmStatus"));
  column->addWidget(m_status);
  column->addStretch();
  row->addLayout(column, 1);

  m_side = new QToolButton;
  m_side->setObjectName(QStringLiteral("cmSidePage"));
  m_side->setAutoRaise(true);
  m_side->setIcon(common::icon(
      type == ClientType::file ? QStringLiteral("swap_horiz") : QStringLiteral("chat"), Qt::white, 22));
  m_side->setIconSize(QSize(22, 22));
  // The client is copied into the lambda as a shared pointer, so it stays alive through the
  // guard's wait even if the connection is removed meanwhile. The global session is looked up
  // after the wait and may be missing, in which case the click does nothing.
  connect(m_side, &QToolButton::clicked, this, m_scope.callback([this](bool) {
    const std::shared_ptr<Client> c = m_client;
    checkClickTime(m_ctx, m_scope, c->id, [this, c] {
      models::FFI* global = m_ctx.globalFFI();
      if (!global) return;
      models::ChatModel* chat = global->chatModel.get();
      if (c->type() == ClientType::file)
        m_scope.start([chat] { return chat->toggleCMFilePage(); }, "CM", "toggleCMFilePage");
      else
        m_scope.start(
            [chat, key = models::MessageKey{c->peerId, c->id}] { return chat->toggleCMChatPage(key); }, "CM",
            "toggleCMChatPage");
    });
  }));
  row->addWidget(m_side, 0, Qt::AlignTop);

  // Seconds are counted by ticks and not taken from a start time. The count therefore stands still
  // before the peer is let in and after it disconnects, and the last value stays on show.
  m_ticker = m_scope.repeat(std::chrono::seconds(1), [this] {
    if (!m_client->authorized || m_client->disconnected) return;
    ++m_elapsed;
    refresh();
  });
  // After the first frame the tab's selection work runs once.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    // The tab list belongs to the server model, and its handler may not be set, hence the check
    // before the call.
    desktop::DesktopTabController& tabs = serverOf(m_ctx).tabController;
    if (tabs.onSelected) tabs.onSelected(QString::number(m_client->id));
  });
  refresh();
}

QString CmHeader::statusText() const {
  return m_status->text();
}

// Called by the ticker each second and by the card on each rebuild, so it derives everything from
// the client and changes nothing but the label and the side button.
void CmHeader::refresh() {
  QString status;
  if (!m_client->authorized)
    status = tx(m_ctx, "Request access to your device") + QStringLiteral("...");
  else
    status = (m_client->disconnected ? tx(m_ctx, "Disconnected") : tx(m_ctx, "Connected")) +
             QStringLiteral("  ") + common::formatDurationToTime(m_elapsed);
  m_status->setText(status);
  const ClientType type = m_client->type();
  // Only a peer that has been let in offers a side page, and a terminal has none at all. The text
  // and the button read the same flags, so they change together.
  m_side->setVisible(m_client->authorized &&
                     (type == ClientType::remote || type == ClientType::file || type == ClientType::camera));
}

// ---- permission board ------------------------------------------------------------------

namespace {

// `name` is the key shared by the tile list, Client::permission() and the core's call, so it must
// match in all of them. `label` is a text to translate and `icon` the name of an icon.
struct Permission {
  const char* name;
  const char* label;
  const char* icon;
};
// The order here has no effect on the screen; permissionTiles() decides which tiles appear and in
// what order.
constexpr Permission kPermissions[] = {
    {"keyboard", "Enable keyboard/mouse", "keyboard"},
    {"clipboard", "Enable clipboard", "content_paste"},
    {"audio", "Enable audio", "volume_up"},
    {"file", "Enable file copy and paste", "file_upload"},
    {"restart", "Enable remote restart", "restart_alt"},
    {"recording", "Enable recording session", "videocam"},
    {"privacy_mode", "Enable privacy mode", "visibility_off"},
};

// Null for a name that is not in the table; build() then leaves that tile out.
const Permission* permissionOf(const QString& name) {
  for (const Permission& p : kPermissions)
    if (name == QLatin1String(p.name)) return &p;
  return nullptr;
}

}  // namespace

// Works with two scopes. `m_scope` is the board's own and wraps its signal handlers, while `guard`
// comes from the card and runs the delayed check and the call to the core, as the board can be
// replaced before those have finished.
PrivilegeBoard::PrivilegeBoard(WindowContext& ctx, std::shared_ptr<Client> client, models::CallScope& guard,
                               QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_client(std::move(client)), m_guard(guard), m_scope(ctx) {
  setObjectName(QStringLiteral("cmBoard"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedHeight(160);
  setStyleSheet(QStringLiteral("#cmBoard { background: %1; border-radius: 10px; border: 1px solid %2; }")
                    .arg(css(ctx.theme().tokens().background), css(ctx.theme().color().border)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 8);
  auto* title = new QLabel(tx(ctx, "Permissions"));
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(
      QStringLiteral("font-size: 16px; font-weight: bold; background: transparent; border: none;"));
  column->addWidget(title);
  m_grid = new QWidget;
  m_grid->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  column->addWidget(m_grid, 1);
  build();
}

// Null when the client's type has no such tile, since build() names the tiles it creates and no
// others.
QToolButton* PrivilegeBoard::tile(const QString& name) const {
  return m_grid->findChild<QToolButton*>(QStringLiteral("perm:") + name);
}

void PrivilegeBoard::build() {
  // The old tiles and layout have to go first: a widget holds one layout, and Qt would refuse to
  // install a second one on the grid.
  qDeleteAll(m_grid->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  delete m_grid->layout();
  auto* grid = new QGridLayout(m_grid);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(10);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // These values stand if reading fails: no privacy tile, and tiles that can be changed. A failure
  // in the second read keeps the privacy answer already obtained.
  bool privacy = false;
  bool changeable = true;
  try {
    // The implementations come as JSON text, so an empty list reads "[]" and means that privacy
    // mode is not supported.
    privacy = m_ctx.bind().mainSupportedPrivacyModeImpls() != QLatin1String("[]");
    changeable =
        m_ctx.bind().mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")) != "N";
  } catch (const std::exception& e) {
    qCDebug(lcCm).noquote() << "Failed to read the permission options:" << e.what();
  }
  const QColor accent = m_ctx.theme().tokens().primary;
  int index = 0;
  for (const QString& name : permissionTiles(m_client->type(), privacy)) {
    const Permission* p = permissionOf(name);
    bool* member = m_client->permission(name);
    // Skipped before `index` moves on, so a missing tile leaves no hole in the grid.
    if (!p || !member) continue;
    // The state is fixed when the tile is built, and the click sends its opposite. That holds
    // because a switch emits changed(), upon which the card builds new tiles from the new state.
    const bool on = *member;
    auto* tile = new QToolButton;
    tile->setObjectName(QStringLiteral("perm:") + name);
    tile->setFixedSize(48, 48);
    tile->setIcon(common::icon(QString::fromLatin1(p->icon), Qt::white, 26));
    tile->setIconSize(QSize(26, 26));
    tile->setToolTip(tx(m_ctx, p->label) + QStringLiteral(": ") + (on ? "ON" : "OFF"));
    tile->setToolTipDuration(-1);
    QColor fill = on ? accent : QColor(0x55, 0x55, 0x55);
    // Where switching is turned off, tiles that are on keep the accent colour but paler, so they
    // can be told from tiles that still react.
    if (on && !changeable) fill.setAlphaF(0.6f);
    tile->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 8px; border: none; }").arg(css(fill)));
    tile->setEnabled(changeable);
    if (changeable) {
      connect(tile, &QToolButton::clicked, this, m_scope.callback([this, name, on](bool) {
        // Copied out of the board before the wait: the inner lambda must not touch `this`, because
        // a rebuild may have deleted the board by the time it runs.
        const std::shared_ptr<Client> c = m_client;
        WindowContext& ctx = m_ctx;
        models::CallScope& guard = m_guard;
        checkClickTime(ctx, guard, c->id, [&ctx, &guard, c, name, on] {
          generated_bridge::VelmoranImpl& bind = ctx.bind();
          const qint64 id = c->id;
          guard.start([&bind, id, name, on] { return bind.cmSwitchPermission(int(id), name, !on); }, "CM",
                      "cm_switch_permission");
          // Flipped right after the call is started, without waiting for the core, so the tile
          // turns at once. The pointer is asked for again here, as the client may have changed
          // during the wait.
          if (bool* m = c->permission(name)) *m = !on;
          // Makes the card rebuild, which retires this very board. Nothing after this line may
          // rely on it.
          emit serverOf(ctx).changed();
        });
      }));
    }
    // Four tiles to a row: index 5 lands in row 1, column 1.
    grid->addWidget(tile, index / 4, index % 4);
    ++index;
  }
}

// ---- control panel ---------------------------------------------------------------------

namespace {

void accept(WindowContext& ctx, const std::shared_ptr<Client>& client) {
  serverOf(ctx).sendLoginResponse(client, true);
}

// The offer to elevate is withdrawn from the model first and the core asked afterwards, so the
// button does not linger while the call runs.
void elevate(WindowContext& ctx, models::CallScope& scope, qint64 id) {
  serverOf(ctx).setShowElevation(false);
  generated_bridge::VelmoranImpl& bind = ctx.bind();
  scope.start([&bind, id] { return bind.cmElevatePortable(int(id)); }, "CM", "cm_elevate_portable");
}

void minimise(WindowContext& ctx) {
  ServerModel& server = serverOf(ctx);
  // The window hook is optional; without one the request is quietly skipped.
  if (server.window.minimise) server.window.minimise();
}

// The voice call's inputs as a menu at `at`, or the notice that there is none.
void chooseAudioInput(WindowContext& ctx, models::CallScope& scope, QPointer<QWidget> owner, QPoint at) {
  scope.start(
      [&ctx, &scope, owner, at]() -> QCoro::Task<void> {
        // Asks for the devices on each press, so an input plugged in since the last time is
        // listed.
        const models::AudioInputs inputs = co_await models::AudioInput::getDevicesInfo(ctx, true, true);
        if (inputs.devices.isEmpty()) {
          if (models::FFI* global = ctx.globalFFI())
            common::msgBox(ctx, ctx.dialogManager(), global->sessionId,
                           QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
                           QStringLiteral("no_audio_input_device_tip"), QString());
          co_return;
        }
        // The query takes time and the card may have been closed during it; the guarded pointer is
        // null then and no menu is made.
        if (!owner) co_return;
        auto* menu = new QMenu(owner);
        menu->setObjectName(QStringLiteral("cmAudioMenu"));
        // Each press builds a new menu, so the old one deletes itself on closing instead of piling
        // up under the card.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QFontMetrics metrics(menu->font());
        for (const QString& device : inputs.devices) {
          // The entry shows the name shortened to 220 pixels, while the handler below keeps the
          // full name, which is what gets stored.
          QAction* item = menu->addAction(metrics.elidedText(device, Qt::ElideRight, 220));
          item->setCheckable(true);
          item->setChecked(device == inputs.current);
          QObject::connect(item, &QAction::triggered, menu, scope.callback([&ctx, &scope, device](bool) {
            scope.start([&ctx, device] { return models::AudioInput::setDevice(ctx, device, true, true); },
                        "CM", "setDevice");
          }));
        }
        // popup() returns at once, unlike exec(), so the coroutine ends here and no nested event
        // loop runs inside it. The choice arrives later through the actions.
        menu->popup(at);
      },
      "CM", "choosing the audio input");
}

}  // namespace

// Reads the state of the client and server once and turns it into rows of buttons. panelRows()
// decides which texts appear; the chain below gives each text its colour, icon and action. The
// panel is not refreshed afterwards: the card makes a new one when the model changes. `owner` is
// the card, which parents the audio menu so that the menu outlives a replaced panel.
CmControlPanel::CmControlPanel(WindowContext& ctx, std::shared_ptr<Client> client, models::CallScope& guard,
                               QWidget* owner, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_client(std::move(client)), m_guard(guard), m_owner(owner), m_scope(ctx) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The stretch comes first, so the rows sit at the bottom of the card however tall it is.
  column->addStretch();
  ServerModel& server = serverOf(ctx);
  PanelFacts facts;
  facts.approveMode = server.approveMode();
  facts.showElevation = server.showElevation();
  // If reading throws, the facts not yet set keep their defaults and the panel is built all the
  // same.
  try {
    facts.canElevate = ctx.bind().cmCanElevate();
    facts.hideElevateInAcceptWindow =
        ctx.bind().mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window")) == "Y";
  } catch (const std::exception& e) {
    qCDebug(lcCm).noquote() << "Failed to read the elevation options:" << e.what();
  }
  const common::ThemeTokens& t = ctx.theme().tokens();
  const QColor red(0xE5, 0x39, 0x35), green(0x43, 0xA0, 0x47), purple(0x8E, 0x24, 0xAA);
  // The actions below run after the guard's wait, when this panel may already have been replaced.
  // They capture these locals, never the panel, and hold the client through its shared pointer.
  const qint64 id = m_client->id;
  generated_bridge::VelmoranImpl& bind = ctx.bind();
  models::CallScope& scope = m_guard;
  const std::shared_ptr<Client> c = m_client;
  // Turns a call on the bridge into an action for buildButton(). The call itself is made when the
  // scope starts it, and `what` names it there.
  auto call = [&scope, &bind](auto f, const char* what) -> std::function<void()> {
    return [&scope, &bind, f, what] { scope.start([&bind, f] { return f(bind); }, "CM", what); };
  };
  const auto closeConnection =
      call([id](generated_bridge::VelmoranImpl& b) { return b.cmCloseConnection(int(id)); },
           "cm_close_connection");
  for (const QStringList& rowTexts : panelRows(*m_client, facts)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const QString& text : rowTexts) {
      QWidget* b = nullptr;
      if (text == "Accept and Elevate") {
        b = buildButton(
            text, green,
            [&ctx, &scope, c] {
              // Letting the peer in comes first, then the request to elevate; the window is
              // minimised last, when both have been issued.
              accept(ctx, c);
              elevate(ctx, scope, c->id);
              minimise(ctx);
            },
            QStringLiteral("shield"));
        b->setToolTip(tx(ctx, "accept_and_elevate_btn_tooltip"));
      } else if (text == "Accept" && !m_client->authorized) {
        // "Accept" stands for two things. For a peer not yet let in it is the login, tested first
        // here; for an authorized one it falls through to the voice call further down. Reordering
        // these branches would mix the two up.
        b = buildButton(text, t.primary, [&ctx, c] {
          accept(ctx, c);
          minimise(ctx);
        });
      } else if (text == "Cancel") {
        b = buildButton(text, QColor(Qt::transparent), closeConnection, {}, true);
      } else if (text == "Audio input") {
        // Given no action, so buildButton() connects nothing. The press signal is used instead and
        // goes through the guard by itself.
        b = buildButton(text, t.primary, {}, QStringLiteral("phone"));
        connect(static_cast<QPushButton*>(b), &QPushButton::pressed, this, m_scope.callback([this, b] {
          // The place for the menu is worked out now, since the button may no longer exist once
          // the guard and the device query are done.
          const QPoint at = b->mapToGlobal(QPoint(0, b->height()));
          WindowContext& c = m_ctx;
          models::CallScope& guard = m_guard;
          QPointer<QWidget> owner = m_owner;
          checkClickTime(c, guard, m_client->id,
                         [&c, &guard, owner, at] { chooseAudioInput(c, guard, owner, at); });
        }));
      } else if (text == "Stop voice call") {
        b = buildButton(text, red,
                        call([id](generated_bridge::VelmoranImpl& x) { return x.cmCloseVoiceCall(int(id)); },
                             "cm_close_voice_call"),
                        QStringLiteral("call_end"));
      } else if (text == "Accept") {
        b = buildButton(text, t.primary,
                        call(
                            [id](generated_bridge::VelmoranImpl& x) {
                              return x.cmHandleIncomingVoiceCall(int(id), true);
                            },
                            "cm_handle_incoming_voice_call"),
                        QStringLiteral("phone"));
      } else if (text == "Dismiss") {
        b = buildButton(text, red,
                        call(
                            [id](generated_bridge::VelmoranImpl& x) {
                              return x.cmHandleIncomingVoiceCall(int(id), false);
                            },
                            "cm_handle_incoming_voice_call"),
                        QStringLiteral("phone_disabled"));
      } else if (text == "Switch Sides") {
        b = buildButton(text, purple,
                        call([id](generated_bridge::VelmoranImpl& x) { return x.cmSwitchBack(int(id)); },
                             "cm_switch_back"),
                        QStringLiteral("reply"));
      } else if (text == "Elevate") {
        b = buildButton(
            text, t.primary,
            [&ctx, &scope, c] {
              elevate(ctx, scope, c->id);
              minimise(ctx);
            },
            QStringLiteral("shield"));
      } else if (text == "Disconnect") {
        b = buildButton(text, red, closeConnection, QStringLiteral("link_off"));
      } else if (text == "Close") {
        b = buildButton(text, t.primary, [&ctx, &scope, c] {
          scope.start(
              [&ctx, c]() -> QCoro::Task<void> {
                // The ended connection is removed before the rest are counted, otherwise it would
                // count itself and the window would never close with the last one.
                co_await ctx.bind().cmRemoveDisconnectedConnection(int(c->id));
                const std::uint64_t left = co_await ctx.bind().cmGetClientsLength();
                ServerModel& server = serverOf(ctx);
                if (left == 0 && server.window.close) server.window.close();
              },
              "CM", "closing an ended connection");
        });
      }
      // A text with no branch above leaves `b` null and adds no button. The equal stretch gives
      // the buttons of a row the same share of the width.
      if (b) row->addWidget(b, 1);
    }
    column->addLayout(row);
  }
}

// Goes by the untranslated text kept in the property, so it works in any language. Null when the
// present state offers no such button.
QWidget* CmControlPanel::button(const QString& text) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->property("cmText").toString() == text) return b;
  return nullptr;
}

// Makes a button whose tap passes through the click guard. The clicked handler belongs to the
// panel's own scope, while the wait and the action run in the card's, so a click already made
// survives a replaced panel. An outlined button takes the theme's text colour, as white would not
// show on its transparent fill.
QWidget* CmControlPanel::buildButton(const QString& text, const QColor& fill, std::function<void()> tap,
                                     const QString& icon, bool outlined) {
  auto* b = new QPushButton(tx(m_ctx, text.toUtf8().constData()));
  b->setProperty("cmText", text);
  b->setFixedHeight(28);
  b->setCursor(Qt::PointingHandCursor);
  const QColor textColor = outlined ? m_ctx.theme().tokens().onSurface : QColor(Qt::white);
  if (!icon.isEmpty()) b->setIcon(common::icon(icon, textColor, 16));
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; border: %3; "
                                  "padding: 0 8px; }")
                       .arg(css(fill), css(textColor),
                            outlined ? QStringLiteral("1px solid #9E9E9E") : QStringLiteral("none")));
  if (tap) {
    connect(b, &QPushButton::clicked, this,
            m_scope.callback([this, tap](bool) { checkClickTime(m_ctx, m_guard, m_client->id, tap); }));
  }
  return b;
}

// ---- card and page ---------------------------------------------------------------------

ConnectionCard::ConnectionCard(WindowContext& ctx, std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_client(std::move(client)), m_scope(ctx) {
  setObjectName(QStringLiteral("cmCard"));
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(8, 8, 8, 8);
  m_column->setSpacing(8);
  m_header = new CmHeader(ctx, m_client);
  m_column->addWidget(m_header);
  // The signal does not say which client changed, so a change to one connection rebuilds the cards
  // of the others too.
  connect(&serverOf(ctx), &ServerModel::changed, this, [this] { rebuild(); });
  rebuild();
}

// Replaces board and panel with new ones made from the current state. The header stays, because it
// holds the running count of seconds and the ticker.
void ConnectionCard::rebuild() {
  m_header->refresh();
  // A button of the old panel may be what changed the model: it goes later.
  for (QWidget* old : {static_cast<QWidget*>(m_board.data()), static_cast<QWidget*>(m_panel.data())}) {
    if (!old) continue;
    // Deletion waits for the event loop, so the old widget is hidden and taken out of the layout
    // now; otherwise it would share the card with its successor for a moment.
    old->hide();
    m_column->removeWidget(old);
    old->deleteLater();
  }
  if (hasBoard(*m_client)) {
    m_board = new PrivilegeBoard(m_ctx, m_client, m_scope);
    // Index 1 puts the board right under the header. The panel is appended after it and takes the
    // remaining height.
    m_column->insertWidget(1, m_board);
  }
  m_panel = new CmControlPanel(m_ctx, m_client, m_scope, this);
  m_column->addWidget(m_panel, 1);
}

// Wraps the card and the side page in blocks against the technician's pointer, unless remote work
// is allowed. That is decided once, here: a page already built keeps its blocks when the option
// changes later. The two blocks have flags of their own, so one half can be blocked without the
// other.
ConnectionPage::ConnectionPage(WindowContext& ctx, std::shared_ptr<Client> client, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_client(std::move(client)),
      m_panelBlock(std::make_shared<common::BlockFlag>()),
      m_sideBlock(std::make_shared<common::BlockFlag>()),
      m_scope(ctx) {
  setObjectName(QStringLiteral("cmPage"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#cmPage { background: %1; }").arg(css(ctx.theme().tokens().scaffoldBackground)));
  m_card = new ConnectionCard(ctx, m_client);
  const bool allowed = allowRemoteCMModification(ctx);
  // When wrapped, the card's parent is the block and not the page. Geometry therefore goes to
  // `m_cardBlock`, which is the card itself when there is no wrapper.
  m_cardBlock = allowed ? m_card : common::buildRemoteBlock(ctx, m_panelBlock, m_card, false);
  m_cardBlock->setParent(this);
  // A file transfer shows its log, anything else the chat. Without a global session there is no
  // chat model, and an empty widget keeps the layout code working.
  if (m_client->type() == ClientType::file)
    m_sideContent = new FileTransferLogPage(ctx);
  else if (models::FFI* global = ctx.globalFFI())
    m_sideContent =
        new desktop::widgets::ChatPage(ctx, *global->chatModel, desktop::widgets::ChatPageType::desktopCM);
  else
    m_sideContent = new QWidget;
  m_side = allowed ? m_sideContent : common::buildRemoteBlock(ctx, m_sideBlock, m_sideContent, true);
  m_side->setParent(this);
  m_side->hide();
  place();
}

// Asks again for both halves whether the technician's pointer is at work. The flags are passed as
// shared pointers, so a check still running keeps its flag alive. With remote work allowed it
// returns before asking anything.
void ConnectionPage::recheckBlocks() {
  if (allowRemoteCMModification(m_ctx)) return;
  WindowContext& ctx = m_ctx;
  for (const std::shared_ptr<common::BlockFlag>& flag : {m_panelBlock, m_sideBlock})
    m_scope.start([&ctx, flag] { return common::shouldBeBlocked(ctx, flag); }, "CM", "shouldBeBlocked");
}

bool ConnectionPage::panelBlocked() const {
  return m_panelBlock->blocked.value();
}

bool ConnectionPage::sideBlocked() const {
  return m_sideBlock->blocked.value();
}

void ConnectionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Splits the width between side page on the left and card on the right. At 700 the side page
// covers 0 to 400 and the card starts at 400 with 300; at 300 the side page is hidden, `w.side` is
// 0 and the card starts at the left edge. There is no layout on the page, so each resize has to
// come through here.
void ConnectionPage::place() {
  const PageWidths w = pageWidths(width());
  m_side->setVisible(w.side > 0);
  if (w.side > 0) m_side->setGeometry(0, 0, w.side, height());
  m_cardBlock->setGeometry(w.side, 0, w.panel, height());
}

}  // namespace app::cm
