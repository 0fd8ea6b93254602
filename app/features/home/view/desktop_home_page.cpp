/*
 * Builds the home view of the main window and keeps it in step with the core by polling once a
 * second. buildFace chooses the page by application name: a registered factory, a plain connect
 * field, or the base face with the left pane and, unless connections are incoming only, a
 * ConnectionPage. A poll compares the core's error and stop-service option with the stored values,
 * and a difference goes to rebuildCards, where buildHelpCards picks at most one card by priority.
 * The stop flag lives in the window's container: it goes in before any face is built and comes out
 * after the face is deleted.
 */
#include "features/home/view/desktop_home_page.h"

#include <window_port/window_port.h>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/main_window_methods.h"
#include "features/home/view/connection_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/home_links.h"
#include "features/home/view/online_status_widget.h"
#include "features/home/view/peer_tab_page.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/link_label.h"
#include "kit/widgets/overlay.h"
#include "session/connect.h"
#include "session/server_model.h"
#include "session/settings_tabs.h"
#include "session/window_positions.h"

namespace app::desktop {

namespace {

const QString kStopService = QStringLiteral("stop-service");

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Takes a thrown std::exception as false. If isIncomingOnly and isOutgoingOnly both fail, the full
// layout for both directions is built; if isDisableSettings fails, the change-password button is
// shown.
bool flag(WindowContext& ctx, bool (generated_bridge::VelmoranImpl::*ask)()) {
  try {
    return (ctx.bind().*ask)();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Home Page]" << e.what();
    return false;
  }
}

QColor dimmed(WindowContext& ctx) {
  QColor c = ctx.theme().tokens().onSurface;
  c.setAlphaF(0.6);
  return c;
}

QLabel* label(const QString& text, int pixelSize, const QColor& color = {}, bool bold = false) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  // Without a colour no style sheet is set, so the label follows its parent's rules. The status
  // card relies on this for its white text.
  if (color.isValid()) l->setStyleSheet(QStringLiteral("color:%1;").arg(css(color)));
  return l;
}

// A read-only field that copies its text on a double click while `copyable` says so.
class CopyField : public QLineEdit {
 public:
  // An empty copyable means that a double click copies unconditionally, as for the id. Otherwise
  // it is asked at each double click, so a change of mode counts at once.
  CopyField(WindowContext& ctx, std::function<bool()> copyable)
      : m_ctx(ctx), m_copyable(std::move(copyable)) {
    setReadOnly(true);
    setFrame(false);
    setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;padding:0;}"));
  }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QLineEdit::mouseDoubleClickEvent(event);
    if (m_copyable && !m_copyable()) return;
    QApplication::clipboard()->setText(text());
    common::showToast(m_ctx, common::translate(m_ctx, QStringLiteral("Copied")));
  }

 private:
  WindowContext& m_ctx;
  std::function<bool()> m_copyable;
};

// A round icon button that is highlighted under the pointer.
QToolButton* hoverIcon(WindowContext& ctx, const QString& iconName, const QString& tooltip, int size = 22) {
  auto* button = new QToolButton;
  // The glyph is 6 smaller than the button and the radius is half the button's size: 22 gives a
  // glyph of 16 and a radius of 11, 28 gives 22 and 14.
  button->setIcon(common::icon(iconName, dimmed(ctx), size - 6));
  button->setIconSize(QSize(size - 6, size - 6));
  button->setFixedSize(size, size);
  button->setToolTip(common::translate(ctx, tooltip));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:%1px;background:transparent;}"
                                       "QToolButton:hover{background:%2;}")
                            .arg(size / 2)
                            .arg(css(ctx.theme().tokens().hoverColor)));
  return button;
}

// The first of the candidates that loads, for the look's brightness.
std::optional<QImage> resolveLogoAsset(bool dark) {
  const QDir assets(QCoreApplication::applicationDirPath() + QStringLiteral("/assets"));
  const QStringList candidates =
      dark ? QStringList{"logo_dark.png", "logo.png"} : QStringList{"logo_light.png", "logo.png"};
  for (const QString& name : candidates) {
    QImage image(assets.filePath(name));
    // An image that is missing or cannot be read is null, and the next name is tried. In the dark
    // look that is logo_dark.png, then logo.png; when both fail, logo returns null and the left
    // pane leaves the place out.
    if (!image.isNull()) return image;
  }
  return std::nullopt;
}

QWidget* logo(WindowContext& ctx) {
  const std::optional<QImage> image = resolveLogoAsset(ctx.theme().isDark());
  if (!image) return nullptr;
  auto* l = new QLabel;
  l->setObjectName(QStringLiteral("logo"));
  // Fits the image into 300 by 60 without distortion: 600 by 240 is scaled by a quarter to 150 by
  // 60, and a smaller image is enlarged the same way.
  l->setPixmap(QPixmap::fromImage(image->scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  return l;
}

// Until the technician console and the Host page take their place: a field that
// connects to a peer id.
QWidget* editionFace(WindowContext& ctx) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("editionFace"));
  auto* column = new QVBoxLayout(page);
  column->addStretch();
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("connectField"));
  field->setPlaceholderText(common::translate(ctx, QStringLiteral("Enter Remote ID")));
  field->setMinimumWidth(260);
  row->addWidget(field);
  auto* go = new QPushButton(common::translate(ctx, QStringLiteral("Connect")));
  go->setProperty("kind", "filled");
  row->addWidget(go);
  row->addStretch();
  column->addLayout(row);
  column->addStretch();
  auto registration = std::make_shared<common::ConnectField>();
  registration->idField = field;
  ctx.container().put(registration);
  auto connectNow = [&ctx, field] { common::connect(ctx, {.id = field->text()}); };
  QObject::connect(go, &QPushButton::clicked, page, connectNow);
  QObject::connect(field, &QLineEdit::returnPressed, page, connectNow);
  return page;
}

// The main window shows its first tab, the home page.
bool isInHomePage(WindowContext& ctx) {
  auto* tabs = ctx.container().find<DesktopTabController>();
  return tabs && tabs->selected() == 0;
}

}  // namespace

DesktopHomePage::DesktopHomePage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_pageBlocked(std::make_shared<common::BlockFlag>()) {
  setObjectName(QStringLiteral("desktopHomePage"));
  m_root = new QVBoxLayout(this);
  m_root->setContentsMargins(0, 0, 0, 0);
  // Before the content: the status line looks the flag up when it is made.
  auto stopped = std::make_shared<QProperty<bool>>(false);
  // The container owns the flag. m_serviceStopped is a plain pointer that holds only while the
  // entry does, and m_registration is a weak one that shows in the destructor whether the entry
  // still exists.
  m_serviceStopped = stopped.get();
  m_registration = stopped;
  ctx.container().put(std::move(stopped), kStopService);
  installMainWindowMethodHandler(ctx);
  // The main window's one listener for links delivered while the app runs.
  m_linkSubscription = common::listenUniLinks(ctx);
  // Both modes are read before buildFace, which lays out the panes by them, and are not asked
  // again on a rebuild.
  m_incomingOnly = flag(ctx, &generated_bridge::VelmoranImpl::isIncomingOnly);
  m_outgoingOnly = flag(ctx, &generated_bridge::VelmoranImpl::isOutgoingOnly);
  buildFace();
  // The technician and Host pages follow the theme themselves and keep their state.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] {
    // Theme colours are written into style sheets and icons while the face is built, so a new look
    // needs a new face.
    if (!m_faceKeepsItself) buildFace();
  });
  connect(&models::ServerModel::of(ctx), &models::ServerModel::changed, this,
          [this] { updatePasswordBoard(); });
  m_followUpdateUrl = ctx.stateGlobal().updateUrl.addNotifier([this] { rebuildCards(); });
  m_poll = std::make_unique<models::PeriodicTimer>(ctx.clock(), std::chrono::seconds(1), [this] {
    m_scope.start([this] { return pollOnce(); }, "Home Page", "polling the core");
  });
  if (m_incomingOnly) QTimer::singleShot(0, this, [this] { updateWindowSize(); });
}

DesktopHomePage::~DesktopHomePage() {
  // Goes first, so that no tick starts a poll while the face and the flag are being taken down.
  m_poll.reset();
  // The pages below read the flag until they go.
  delete m_face;
  // Unless the window's state has gone already, with the flag.
  if (auto flag = m_registration.lock();
      flag && m_ctx.container().find<QProperty<bool>>(kStopService) == flag.get())
    m_ctx.container().remove<QProperty<bool>>(kStopService);
}

// Null on an edition face and in an incoming-only installation: buildFace clears the pointer, and
// buildBaseFace sets it only when it makes the page.
ConnectionPage* DesktopHomePage::connectionPage() const {
  return m_connectionPage;
}
QLineEdit* DesktopHomePage::idField() const {
  return m_idField;
}
QLineEdit* DesktopHomePage::passwordField() const {
  return m_passwordField;
}

void DesktopHomePage::buildFace() {
  // The old face goes before the new one is made, so an old ConnectionPage has taken its
  // ConnectField out of the container by the time the new one puts its own.
  delete m_face;
  m_connectionPage = nullptr;
  // Belonged to the old face. While it is null, rebuildCards does nothing, which covers the
  // edition faces.
  m_cardsHolder = nullptr;
  const QString name = common::appNameOrEmpty(m_ctx);
  try {
    const EditionFaces* faces = m_ctx.container().find<EditionFaces>();
    const std::function<QWidget*(WindowContext&)>* own = nullptr;
    if (faces && name == kAppNameTechnician) own = &faces->technician;
    if (faces && name == kAppNameHost) own = &faces->host;
    // True when a factory was found for this name and is not empty; a registered but empty one
    // falls back to editionFace. The theme handler reads this to leave such a face alone.
    m_faceKeepsItself = own && *own;
    if (m_faceKeepsItself)
      m_face = (*own)(m_ctx);
    else
      m_face = name == kAppNameHost || name == kAppNameTechnician ? editionFace(m_ctx) : buildBaseFace();
  } catch (const std::exception& e) {
    // A core that cannot answer leaves the window empty, not broken.
    qCDebug(lcHome).noquote() << "[Home Page] Failed to build the page:" << e.what();
    m_face = new QWidget;
  }
  m_root->addWidget(m_face);
  // A new password field starts empty, so the current password is copied in now rather than at the
  // next change.
  updatePasswordBoard();
}

QWidget* DesktopHomePage::buildBaseFace() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildLeftPane());
  if (!m_incomingOnly) {
    auto* divider = new QFrame;
    divider->setFixedWidth(1);
    divider->setStyleSheet(
        QStringLiteral("background:%1;border:none;").arg(css(m_ctx.theme().color().divider)));
    layout->addWidget(divider);
    m_connectionPage = new ConnectionPage(m_ctx);
    m_connectionPage->peerArea()->layout()->addWidget(new PeerTabPage(m_ctx));
    layout->addWidget(m_connectionPage, 1);
  }
  return common::buildRemoteBlock(m_ctx, m_pageBlocked, row, true,
                                  [&ctx = m_ctx] { return common::canBeBlocked(ctx); });
}

// Stacks the tip, the boards and the card holder in m_leftColumn, inside a scroll area; an
// outgoing-only installation gets neither the id nor the password board. The pane is 280 wide when
// it is the whole face, otherwise 200.
QWidget* DesktopHomePage::buildLeftPane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("leftPane"));
  pane->setFixedWidth(m_incomingOnly ? 280 : 200);
  pane->setAttribute(Qt::WA_StyledBackground);
  pane->setStyleSheet(
      QStringLiteral("QWidget#leftPane{background:%1;}").arg(css(m_ctx.theme().tokens().background)));
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget;
  auto* outer = new QVBoxLayout(inner);
  outer->setContentsMargins(0, 0, 0, 0);
  // Kept apart from inner so that its size hint covers the content without the stretch below it;
  // updateWindowSize sizes the window by that hint.
  m_leftColumn = new QWidget;
  m_leftColumn->setObjectName(QStringLiteral("leftColumn"));
  auto* column = new QVBoxLayout(m_leftColumn);
  column->setContentsMargins(20, 16, 16, 10);
  column->setSpacing(10);
  if (!m_outgoingOnly) column->addWidget(common::buildPresetPasswordWarning(m_ctx));
  if (common::isCustomClient(m_ctx))
    if (QWidget* powered = common::loadPowered(m_ctx)) column->addWidget(powered);
  if (QWidget* image = logo(m_ctx)) column->addWidget(image);
  column->addWidget(buildTip());
  if (!m_outgoingOnly) {
    column->addWidget(buildIDBoard());
    column->addWidget(buildPasswordBoard());
  }
  m_cardsHolder = new QVBoxLayout;
  m_cardsHolder->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_cardsHolder);
  if (m_incomingOnly) {
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background:%1;border:none;").arg(css(m_ctx.theme().color().divider)));
    column->addWidget(divider);
    // An incoming-only face has no ConnectionPage to carry the status line, so it is placed here.
    // The callback asks for a new fit of the window.
    column->addWidget(new widgets::OnlineStatusWidget(m_ctx, [this] { updateWindowSizeSoon(); }));
  }
  outer->addWidget(m_leftColumn);
  outer->addStretch(1);
  scroll->setWidget(inner);
  // The pane's colour shows through.
  inner->setAutoFillBackground(false);
  paneLayout->addWidget(scroll);
  // Has to follow the creation of m_cardsHolder; with a null holder it would return without a
  // card.
  rebuildCards();

  if (m_outgoingOnly) {
    // The settings gear over the pane's bottom-left corner.
    auto* gear = hoverIcon(m_ctx, QStringLiteral("settings"), QStringLiteral("Settings"), 28);
    gear->setObjectName(QStringLiteral("cornerSettings"));
    // With a parent but no layout, the gear floats over the scroll area and Corner has to place
    // it. It stands in for the settings button on the id board, which an outgoing-only pane lacks.
    gear->setParent(pane);
    connect(gear, &QToolButton::clicked, this, [this] {
      auto* settings = m_ctx.container().find<models::SettingsHooks>();
      // The hooks may be unregistered or incomplete; the click then does nothing, as with an empty
      // tab list.
      if (!settings || !settings->tabKeys || !settings->switch2page) return;
      const QList<models::SettingsTabKey> keys = settings->tabKeys();
      if (!keys.isEmpty()) settings->switch2page(keys.first());
    });
    // Keeps the gear 8 from the left and bottom edges whenever the pane is resized: a height of
    // 600 puts a gear of 28 at y 564. As a child of the gear, the filter is deleted with it.
    struct Corner : QObject {
      QWidget* gear;
      explicit Corner(QWidget* g) : QObject(g), gear(g) {}
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
          auto* pane = static_cast<QWidget*>(watched);
          gear->move(8, pane->height() - gear->height() - 8);
          gear->raise();
        }
        return false;
      }
    };
    pane->installEventFilter(new Corner(gear));
  }
  return pane;
}

QWidget* DesktopHomePage::buildTip() {
  auto* tip = new QWidget;
  auto* column = new QVBoxLayout(tip);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!m_outgoingOnly) {
    auto* heading = label(common::translate(m_ctx, QStringLiteral("Your Desktop")), 19, {}, true);
    heading->setObjectName(QStringLiteral("yourDesktop"));
    column->addWidget(heading);
  }
  auto* text = label(common::translate(m_ctx, m_outgoingOnly ? QStringLiteral("outgoing_only_desk_tip")
                                                             : QStringLiteral("desk_tip")),
                     12, dimmed(m_ctx));
  text->setObjectName(QStringLiteral("deskTip"));
  text->setWordWrap(true);
  column->addWidget(text);
  return tip;
}

QWidget* DesktopHomePage::buildIDBoard() {
  models::ServerModel& server = models::ServerModel::of(m_ctx);
  auto* board = new QWidget;
  board->setObjectName(QStringLiteral("idBoard"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 6, 0, 0);
  column->setSpacing(2);
  auto* header = new QHBoxLayout;
  header->addWidget(label(common::translate(m_ctx, QStringLiteral("ID")), 14, dimmed(m_ctx)));
  header->addStretch();
  auto* more = hoverIcon(m_ctx, QStringLiteral("more_vert"), QStringLiteral("Settings"));
  more->setObjectName(QStringLiteral("idMore"));
  connect(more, &QToolButton::clicked, this, [this] { DesktopTabPage::onAddSetting(m_ctx); });
  header->addWidget(more);
  column->addLayout(header);
  m_idField = new CopyField(m_ctx, {});
  m_idField->setObjectName(QStringLiteral("myId"));
  QFont f = m_idField->font();
  f.setPixelSize(22);
  m_idField->setFont(f);
  // The signal reports later changes only, so the current id is set first. With m_idField as
  // receiver the connection ends with the field, and a rebuilt face leaves no old ones on the
  // server model.
  m_idField->setText(server.serverId.text());
  connect(&server.serverId, &common::IDTextEditingController::textChanged, m_idField, &QLineEdit::setText);
  column->addWidget(m_idField);
  return board;
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  auto* board = new QWidget;
  board->setObjectName(QStringLiteral("passwordBoard"));
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 6, 0, 0);
  column->setSpacing(2);
  auto* title = label(common::translate(m_ctx, QStringLiteral("One-time Password")), 14, dimmed(m_ctx));
  title->setWordWrap(false);
  column->addWidget(title);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  // updatePasswordBoard uses the same condition for the refresh button, so a change here belongs
  // there too. With approve mode "click", for example, a double click copies nothing.
  m_passwordField = new CopyField(m_ctx, [this] {
    const models::ServerModel& s = models::ServerModel::of(m_ctx);
    return s.approveMode() != QLatin1String("click") &&
           s.verificationMethod() != QLatin1String("use-permanent-password");
  });
  m_passwordField->setObjectName(QStringLiteral("oneTimePassword"));
  QFont f = m_passwordField->font();
  f.setPixelSize(22);
  m_passwordField->setFont(f);
  row->addWidget(m_passwordField, 1);
  auto* refresh = new common::AnimatedRotationWidget(
      common::icon(QStringLiteral("refresh"), dimmed(m_ctx), 16), [&ctx = m_ctx] {
        // Asks the core for a new password but does not write the field; that happens in
        // updatePasswordBoard when ServerModel reports a change.
        ctx.scope().start([&] { return ctx.bind().mainUpdateTemporaryPassword(); }, "Home Page",
                          "a new one-time password");
      });
  refresh->setObjectName(QStringLiteral("refreshPassword"));
  refresh->setToolTip(common::translate(m_ctx, QStringLiteral("Refresh Password")));
  refresh->setFixedSize(22, 22);
  m_refreshPassword = refresh;
  row->addWidget(refresh);
  if (!flag(m_ctx, &generated_bridge::VelmoranImpl::isDisableSettings)) {
    auto* edit = hoverIcon(m_ctx, QStringLiteral("edit"), QStringLiteral("Change Password"));
    edit->setObjectName(QStringLiteral("changePassword"));
    connect(edit, &QToolButton::clicked, this, [this] {
      auto* settings = m_ctx.container().find<models::SettingsHooks>();
      if (settings && settings->switch2page) settings->switch2page(models::SettingsTabKey::safety);
    });
    row->addWidget(edit);
  }
  column->addLayout(row);
  return board;
}

// Runs after a face is built and on each ServerModel change. The null checks cover faces without
// the board. The text is set even when the refresh button is hidden.
void DesktopHomePage::updatePasswordBoard() {
  const models::ServerModel& s = models::ServerModel::of(m_ctx);
  if (m_passwordField) m_passwordField->setText(s.temporaryPassword());
  const bool shown = s.approveMode() != QLatin1String("click") &&
                     s.verificationMethod() != QLatin1String("use-permanent-password");
  if (m_refreshPassword) m_refreshPassword->setVisible(shown);
}

void DesktopHomePage::rebuildCards() {
  if (!m_cardsHolder) return;
  // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
  // hide and setParent take the old card away at once, while deleteLater keeps it alive until a
  // running click handler has returned.
  while (QLayoutItem* item = m_cardsHolder->takeAt(0)) {
    // The card may be rebuilt from one of its own buttons.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
  try {
    m_card = buildHelpCards(m_ctx.stateGlobal().updateUrl.value());
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Home Page] Failed to choose the status card:" << e.what();
    m_card = nullptr;
  }
  if (m_card) m_cardsHolder->addWidget(m_card);
  // A different card changes the column's height, and in this mode the window follows it.
  if (m_incomingOnly && isInHomePage(m_ctx)) updateWindowSizeSoon();
}

// The checks run in order of priority and the first that applies wins: update, core error, screen
// recording, accessibility, input monitoring, daemon, Quit. With an update, no core error and a
// missing permission, the update shows until it is closed; the rebuild then goes on to the
// permission.
QWidget* DesktopHomePage::buildHelpCards(const QString& updateUrl) {
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  if (!common::isCustomClient(m_ctx) && !updateUrl.isEmpty() && !cardClosed &&
      bind.mainUriPrefixSync().contains(QLatin1String("velmoran"))) {
    const bool installed = bind.mainIsInstalled();
    const QString version = bind.mainGetNewVersion();
    const QString text =
        common::translate(m_ctx,
                          QStringLiteral("new-version-of-{%1}-tip").arg(common::appNameOrEmpty(m_ctx))) +
        QStringLiteral(" (") + version + QStringLiteral(").");
    CardAction action;
    if (installed) {
      // updateUrl is copied into the action because the parameter is a reference and the card
      // outlives this call. The driver is looked up at the click, so it may be registered after
      // the card was made.
      action = {QStringLiteral("Update"), [this, updateUrl] {
                  if (auto* driver = m_ctx.container().find<UpdateHandler>(); driver && driver->handleUpdate)
                    driver->handleUpdate(updateUrl);
                  else
                    qCWarning(lcHome).noquote() << "[Home Page] No update driver to install" << updateUrl;
                }};
    } else {
      action = {QStringLiteral("Download"), [] { QDesktopServices::openUrl(QUrl(downloadUrl())); }};
    }
    return buildInstallCard(QStringLiteral("Status"), text, action, true,
                            installed ? QStringLiteral("Changelog") : QString(),
                            installed ? changelogUrlPrefix() + version : QString());
  }
  // An empty title and an action without a label give a card with the error text alone.
  if (!m_systemError.isEmpty()) return buildInstallCard({}, m_systemError, {});
  const QString help = QStringLiteral("Help");
  const QString helpLink = common::translate(m_ctx, QStringLiteral("doc_mac_permission"));
  const QString permissions = QStringLiteral("Permissions");
  const QString configure = QStringLiteral("Configure");
  // The check passes false and the Configure button true, here and for the two permissions below.
  if (!m_outgoingOnly && !bind.mainIsCanScreenRecording(false)) {
    return buildInstallCard(permissions, QStringLiteral("config_screen"),
                            {configure,
                             [this] {
                               (void)m_ctx.bind().mainIsCanScreenRecording(true);
                               QDesktopServices::openUrl(QUrl(screenCaptureSettingsUrl()));
                               // Makes pollOnce repeat the check until it succeeds and then
                               // rebuild the card. Without it the card would stay after the
                               // permission is granted, until some other change rebuilt it.
                               watchScreenRecording = true;
                             }},
                            false, help, helpLink);
  }
  if (!m_outgoingOnly && !bind.mainIsProcessTrusted(false)) {
    return buildInstallCard(permissions, QStringLiteral("config_acc"),
                            {configure,
                             [this] {
                               (void)m_ctx.bind().mainIsProcessTrusted(true);
                               watchAccessibility = true;
                             }},
                            false, help, helpLink);
  }
  // Unlike the two checks above, this one also applies to an outgoing-only installation.
  if (!bind.mainIsCanInputMonitoring(false)) {
    return buildInstallCard(permissions, QStringLiteral("config_input"),
                            {configure,
                             [this] {
                               (void)m_ctx.bind().mainIsCanInputMonitoring(true);
                               watchInputMonitoring = true;
                             }},
                            false, help, helpLink);
  }
  // The offer needs an installed copy without its daemon and is held back while the service is
  // stopped. pollOnce rebuilds the cards when that flag changes.
  if (!m_outgoingOnly && !m_serviceStopped->value() && bind.mainIsInstalled() &&
      !bind.mainIsInstalledDaemon(false)) {
    return buildInstallCard(
        {}, QStringLiteral("install_daemon_tip"),
        {QStringLiteral("Install"), [this] { (void)m_ctx.bind().mainIsInstalledDaemon(true); }});
  }
  if (m_incomingOnly) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("quitRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->addStretch();
    auto* quit = new QPushButton(common::translate(m_ctx, QStringLiteral("Quit")));
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setProperty("kind", "outlined");
    // Queued, so quit runs after the button has finished handling its click.
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    layout->addWidget(quit);
    return row;
  }
  return nullptr;
}

QWidget* DesktopHomePage::buildInstallCard(const QString& title, const QString& text, CardAction button,
                                           bool closeButton, const QString& help, const QString& link) {
  // The option hides the cards made here except the daemon offer. The null goes back through
  // buildHelpCards to rebuildCards, which then leaves the holder empty.
  if (text != QLatin1String("install_daemon_tip") &&
      m_ctx.bind().mainGetBuildinOption(QStringLiteral("hide-help-cards")) == QLatin1String("Y"))
    return nullptr;
  auto* outer = new QWidget;
  outer->setObjectName(QStringLiteral("statusCard"));
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(0, 20, 0, m_incomingOnly ? 20 : 0);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("statusCardBody"));
  const QColor primary = m_ctx.theme().tokens().primary;
  card->setStyleSheet(QStringLiteral("QFrame#statusCardBody{border-radius:10px;background:qlineargradient("
                                     "x1:0,y1:0,x2:1,y2:1,stop:0 %1,stop:1 %2);}"
                                     "QFrame#statusCardBody QLabel{color:white;background:transparent;}")
                          .arg(primary.lighter(125).name(), primary.darker(130).name()));
  outerLayout->addWidget(card);
  auto* column = new QVBoxLayout(card);
  // With a close button the top and right margins shrink from 14 to 4, which moves the button
  // towards the corner.
  column->setContentsMargins(14, closeButton ? 4 : 14, closeButton ? 4 : 14, 14);
  column->setSpacing(10);
  if (closeButton) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("closeCard"));
    close->setIcon(common::icon(QStringLiteral("close"), Qt::white, 14));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    connect(close, &QToolButton::clicked, this, [this] {
      // Set before the rebuild, which reads it and passes over the update card. The rebuild
      // removes the card whose button is being clicked, which works because rebuildCards deletes
      // it late.
      cardClosed = true;
      rebuildCards();
    });
    row->addWidget(close);
    column->addLayout(row);
  }
  auto centred = [&](QLabel* l) {
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    return l;
  };
  if (!title.isEmpty()) {
    QLabel* t = centred(label(common::translate(m_ctx, title), 15, {}, true));
    t->setObjectName(QStringLiteral("cardTitle"));
    column->addWidget(t);
  }
  if (!text.isEmpty()) {
    QLabel* t = label(common::translate(m_ctx, text), 13);
    t->setObjectName(QStringLiteral("cardText"));
    t->setWordWrap(true);
    column->addWidget(t);
  }
  if (!button.label.isEmpty()) {
    auto* b =
        new common::FixedWidthButton(m_ctx, common::translate(m_ctx, button.label), std::move(button.run));
    b->setObjectName(QStringLiteral("cardButton"));
    column->addWidget(b, 0, Qt::AlignHCenter);
  }
  if (!help.isEmpty()) {
    // link is copied into the lambda, as the parameter is a reference and the label outlives this
    // call.
    auto* h = new widgets::LinkLabel(
        common::translate(m_ctx, help), [link] { QDesktopServices::openUrl(QUrl(link)); }, 13);
    h->setObjectName(QStringLiteral("cardHelp"));
    h->setToolTip(link);
    h->setAlignment(Qt::AlignHCenter);
    column->addWidget(h);
  }
  return outer;
}

// The same work as a timer tick, in a form that a caller can await.
QCoro::Task<void> DesktopHomePage::poll() {
  return m_scope.run([this] { return pollOnce(); });
}

// Waits for each answer in turn and rebuilds the cards on a difference, not on every tick, which
// would replace a card under the pointer each second.
QCoro::Task<void> DesktopHomePage::pollOnce() {
  WindowContext& ctx = m_ctx;
  models::ServerModel& server = models::ServerModel::of(ctx);
  co_await server.fetchID();
  co_await server.refresh();
  const QString error = co_await ctx.bind().mainGetError();
  if (error != m_systemError) {
    m_systemError = error;
    rebuildCards();
  }
  const bool stopped = co_await common::mainGetBoolOption(ctx, kStopService);
  // The flag is written before the rebuild because buildHelpCards reads it for the daemon card.
  if (stopped != m_serviceStopped->value()) {
    *m_serviceStopped = stopped;
    rebuildCards();
  }
  // The watch flag is tested first, so the core is asked only after Configure was pressed and
  // while the permission is outstanding. Clearing it on success ends the checks. The two blocks
  // below work alike.
  if (watchScreenRecording && ctx.bind().mainIsCanScreenRecording(false)) {
    watchScreenRecording = false;
    rebuildCards();
  }
  if (watchAccessibility && ctx.bind().mainIsProcessTrusted(false)) {
    watchAccessibility = false;
    rebuildCards();
  }
  if (watchInputMonitoring && ctx.bind().mainIsCanInputMonitoring(false)) {
    watchInputMonitoring = false;
    rebuildCards();
  }
}

void DesktopHomePage::updateWindowSizeSoon() {
  if (!isInHomePage(m_ctx)) return;
  // The delay gives the layout time to take in the new content before its size hint is read.
  QTimer::singleShot(300, this, [this] { updateWindowSize(); });
}

void DesktopHomePage::updateWindowSize() {
  if (!m_leftColumn) return;
  const QSize size = m_leftColumn->sizeHint();
  if (!size.isValid()) return;
  runner::WindowPort* host = m_ctx.host();
  // An unchanged size needs no call, so repeated requests cost little. Without a host the size is
  // not stored, so a later call can still apply it.
  if (size == m_incomingOnlyHomeSize || !host) return;
  m_incomingOnlyHomeSize = size;
  // Keeps the top-left corner, or uses 0,0 when the frame is unknown. The new frame is 2 wider and
  // 38 higher than the column: 280 by 400 becomes 282 by 438.
  const QRect frame = host->frameOf(0).value_or(QRect());
  (void)host->setFrame(0, QRect(frame.topLeft(), size + QSize(2, 38)));
}

}  // namespace app::desktop
