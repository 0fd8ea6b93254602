/*
 * Builds the card with the remote ID field above the peer lists and turns a typed or chosen id
 * into a connection request. Text from the field goes in groups into m_idController and raw into
 * the peer loader, whose matches fill the drop-down; onConnect reads the controller. An id from
 * the core or the drop-down goes the other way, first into the controller and then through
 * showIdInField. The event filter supplies the triggers: focus on the field loads peers and opens
 * the drop-down, a press on the arrow button fixes the menu's place, and closing the window
 * informs the core.
 */
#include "features/home/view/connection_page.h"

#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/model/all_peers_loader.h"
#include "features/home/view/id_suggestions.h"
#include "features/home/view/online_status_widget.h"
#include "kit/display.h"
#include "kit/formatter/id_formatter.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/id_field.h"
#include "kit/widgets/popup_menu.h"
#include "session/connect.h"
#include "session/window_positions.h"

namespace app::desktop {

namespace {

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QFrame* divider(WindowContext& ctx) {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(css(ctx.theme().color().divider)));
  return line;
}

// Calls the given bridge method and takes a thrown std::exception as false, after logging it. A
// failed isOutgoingOnly therefore leaves the online status line in the page.
bool flag(WindowContext& ctx, bool (generated_bridge::VelmoranImpl::*ask)()) {
  try {
    return (ctx.bind().*ask)();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Connection Page]" << e.what();
    return false;
  }
}

// The title in the large style, shrinking to fit, and the help icon.
QWidget* getConnectionPageTitle(WindowContext& ctx) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* title = new QLabel(common::translate(ctx, QStringLiteral("Control Remote Desktop")));
  title->setObjectName(QStringLiteral("connectionTitle"));
  QFont f = title->font();
  // The search starts 3 above the theme's size and drops a pixel at a time until the text fits in
  // 300. A token of 19 starts at 22; a start of 12 or less is kept as it is.
  f.setPixelSize(ctx.theme().tokens().titleLarge.pointSize + 3);
  // Longer translations take a smaller font, never below 12.
  while (QFontMetrics(f).horizontalAdvance(title->text()) > 300 && f.pixelSize() > 12)
    f.setPixelSize(f.pixelSize() - 1);
  title->setFont(f);
  layout->addWidget(title);
  auto* help = new QLabel;
  help->setObjectName(QStringLiteral("idInputTip"));
  QColor hint = ctx.theme().tokens().titleLarge.color.isValid() ? ctx.theme().tokens().titleLarge.color
                                                                : ctx.theme().tokens().onSurface;
  hint.setAlphaF(0.5);
  help->setPixmap(common::iconPixmap(QStringLiteral("help_outline"), hint, 16));
  help->setToolTip(common::translate(ctx, QStringLiteral("id_input_tip")));
  layout->addWidget(help);
  layout->addStretch();
  return row;
}

}  // namespace

// The enum value is the index into names, so both lists must keep the same order: rdp is 4 and
// gives "UriLinkType.rdp". A new kind needs its name at the same place.
QString toText(UriLinkType type) {
  static const char* names[] = {"remoteDesktop", "fileTransfer", "viewCamera",
                                "portForward",   "rdp",          "terminal"};
  return QStringLiteral("UriLinkType.") + QLatin1String(names[int(type)]);
}

// buildCard comes early because it creates m_field, which the connections, the event filter and
// the registration use. The loader and the suggestion list have to exist before textChanged is
// connected, since its handler uses both.
ConnectionPage::ConnectionPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_hint(common::translate(ctx, QStringLiteral("Enter Remote ID"))) {
  setObjectName(QStringLiteral("connectionPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 22, 0, 0);
  column->setSpacing(0);
  auto* cardRow = new QHBoxLayout;
  cardRow->setContentsMargins(22, 0, 22, 0);
  cardRow->addWidget(buildCard());
  cardRow->addStretch();
  column->addLayout(cardRow);
  column->addSpacing(12);
  column->addWidget(divider(ctx));
  m_peerArea = new QWidget;
  m_peerArea->setObjectName(QStringLiteral("peerArea"));
  auto* peers = new QVBoxLayout(m_peerArea);
  peers->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_peerArea, 1);
  if (!flag(ctx, &generated_bridge::VelmoranImpl::isOutgoingOnly)) {
    column->addWidget(divider(ctx));
    column->addWidget(new widgets::OnlineStatusWidget(ctx));
  }

  // Typing keeps the id in groups; an id written into the controller shows in the field.
  m_loader = std::make_unique<models::AllPeersLoader>(ctx);
  m_loader->init([this](const models::AllPeersLoader::Change& change) {
    change();
    updateSuggestions();
  });
  m_suggestions = new widgets::IdSuggestionList(ctx, this);
  // textChanged also fires when code sets the text, so an id written by showIdInField passes
  // through the same steps. build comes before updateSuggestions, which shows what the loader then
  // holds.
  connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_idController.setText(common::formatID(text));
    (void)m_loader->build(text);
    updateSuggestions();
  });
  m_field->installEventFilter(this);
  QTimer::singleShot(0, this, [this] { fillLastRemoteId(); });
  auto registration = std::make_shared<common::ConnectField>();
  registration->idField = m_field;
  // Only a weak pointer stays here, taken before the move empties registration. The destructor
  // uses it to tell whether the container's entry is still this page's.
  m_registration = registration;
  ctx.container().put(std::move(registration));
  // Full screen leaves no edge to resize by.
  m_followFullscreen = ctx.stateGlobal().fullscreen.addNotifier([this] {
    models::StateGlobal& state = m_ctx.stateGlobal();
    state.resizeEdgeSize = state.fullscreen.value() || state.maximized.value() ? 0.0 : 5.0;
  });
}

ConnectionPage::~ConnectionPage() {
  if (m_window) m_window->removeEventFilter(this);
  m_loader->clear();
  // lock fails when the container has already dropped the field, and the pointer comparison spares
  // a ConnectField that another page has put there since.
  if (auto field = m_registration.lock();
      field && m_ctx.container().find<common::ConnectField>() == field.get())
    m_ctx.container().remove<common::ConnectField>();
}

common::PopupMenu* ConnectionPage::kindsMenu() const {
  return m_menu;
}

QWidget* ConnectionPage::buildCard() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("connectionCard"));
  card->setFixedWidth(360);
  card->setStyleSheet(QStringLiteral("QFrame#connectionCard{border:1px solid %1;border-radius:13px;}")
                          .arg(css(m_ctx.theme().color().border)));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(22, 18, 22, 18);
  column->setSpacing(0);
  column->addWidget(getConnectionPageTitle(m_ctx));
  column->addSpacing(15);

  m_field = new widgets::IDTextField;
  m_field->setObjectName(QStringLiteral("remoteIdField"));
  QFont big(QStringLiteral("WorkSans"));
  big.setPixelSize(22);
  m_field->setFont(big);
  // 22 * 1.4 is 30.8, cut to 30, and 14 more makes a field at least 44 high.
  m_field->setMinimumHeight(int(22 * 1.4) + 14);
  m_field->setPlaceholderText(m_hint);
  m_field->setStyleSheet(QStringLiteral("QLineEdit#remoteIdField{padding:6px 10px;}"));
  connect(m_field, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  column->addWidget(m_field);
  column->addSpacing(13);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch();
  m_connect = new QPushButton(common::translate(m_ctx, QStringLiteral("Connect")));
  m_connect->setObjectName(QStringLiteral("connectButton"));
  m_connect->setProperty("kind", "filled");
  m_connect->setFixedHeight(28);
  m_connect->setStyleSheet(QStringLiteral("QPushButton#connectButton{padding:0 18px;min-height:0;}"));
  connect(m_connect, &QPushButton::clicked, this, [this] { onConnect(); });
  buttons->addWidget(m_connect);
  m_kinds = new QToolButton;
  m_kinds->setObjectName(QStringLiteral("connectKinds"));
  m_kinds->setFixedSize(28, 28);
  m_kinds->setIconSize(QSize(14, 14));
  m_kinds->setStyleSheet(QStringLiteral("QToolButton#connectKinds{border:1px solid %1;border-radius:8px;}"
                                        "QToolButton#connectKinds:hover{background:%2;}")
                             .arg(css(m_ctx.theme().color().border), css(t.hoverColor)));
  auto arrow = [this] {
    const QColor c = m_ctx.theme().tokens().onSurface;
    m_kinds->setIcon(common::icon(
        menuOpen.value() ? QStringLiteral("keyboard_arrow_up") : QStringLiteral("keyboard_arrow_down"), c,
        14));
  };
  // A notifier runs on changes, not when it is added, so the first icon is set by hand.
  arrow();
  m_kinds->installEventFilter(this);
  connect(m_kinds, &QToolButton::clicked, this, [this] {
    // m_pressAt holds the last press in window coordinates, recorded by eventFilter because
    // clicked carries no position. Without one, as with the keyboard before any press, the menu
    // opens at the button's bottom-left corner.
    openKindsMenu(m_pressAt.isNull() ? m_kinds->mapTo(window(), m_kinds->rect().bottomLeft()) : m_pressAt);
  });
  m_followMenu = menuOpen.addNotifier(arrow);
  buttons->addWidget(m_kinds);
  column->addLayout(buttons);
  return card;
}

void ConnectionPage::onConnect(ConnectKind kind) {
  common::ConnectRequest request;
  request.id = common::trimID(m_idController.text());
  request.isFileTransfer = kind.isFileTransfer;
  request.isViewCamera = kind.isViewCamera;
  request.isTerminal = kind.isTerminal;
  request.isTcpTunneling = kind.isTcpTunneling;
  // A coroutine keeps its parameters in its own frame but not a lambda's captures, so everything
  // it needs is passed in and the request is taken by value.
  auto run = [](WindowContext& ctx, common::ConnectRequest r, QWidget* screen) -> QCoro::Task<void> {
    const runner::Reply answer = co_await common::connect(ctx, std::move(r), screen);
    if (!answer) qCDebug(lcHome).noquote() << "[Connection Page] connect failed:" << answer.error().message;
  };
  // request is captured by reference, so this lambda has to be called before onConnect returns.
  m_ctx.scope().start([&] { return run(m_ctx, std::move(request), this); }, "Connection Page", "connecting");
}

void ConnectionPage::openKindsMenu(QPoint windowPos) {
  using common::MenuEntryButton;
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  auto entry = [&](const QString& label, ConnectKind kind) {
    entries.push_back(std::make_shared<MenuEntryButton>(label, [this, kind] { onConnect(kind); }));
  };
  entry(common::translate(m_ctx, QStringLiteral("Transfer file")), {.isFileTransfer = true});
  const bool technician = common::appNameOrEmpty(m_ctx) == kAppNameTechnician;
  if (!technician) {
    entry(common::translate(m_ctx, QStringLiteral("View camera")), {.isViewCamera = true});
    entry(common::translate(m_ctx, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"),
          {.isTerminal = true});
  }
  if (!technician) entry(common::translate(m_ctx, QStringLiteral("TCP tunneling")), {.isTcpTunneling = true});
  // Set before the menu appears, which turns the arrow up. It is put back below if no menu
  // results, and by the closed signal otherwise.
  menuOpen = true;
  if (inlineMenus) {
    auto* menu = new common::PopupMenu(m_ctx, entries, common::kPageMenu, window());
    menu->adjustSize();
    // Two equal corners make a QRect of 1 by 1, so the menu is placed against a single point.
    // adjustSize has to come first because the placement uses the menu's size.
    menu->move(common::placeMenu(QRect(windowPos, windowPos), menu->size(), window()->rect()));
    menu->show();
    menu->raise();
    m_menu = menu;
  } else {
    m_menu = common::showMenu(m_ctx, window(), entries, QRect(windowPos, windowPos));
  }
  if (!m_menu) {
    menuOpen = false;
    return;
  }
  connect(m_menu, &common::PopupMenu::closed, this, [this] { menuOpen = false; });
}

void ConnectionPage::fillLastRemoteId() {
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        const QString last = co_await m_ctx.bind().mainGetLastRemoteId();
        // Compared without the grouping: with "123 456 789" shown and "123456789" returned,
        // nothing is rewritten and the caret stays. Two empty ids are equal as well.
        if (last == common::trimID(m_idController.text())) co_return;
        m_idController.setText(common::formatID(last));
        showIdInField();
      },
      "Connection Page", "reading the last remote id");
}

void ConnectionPage::showIdInField() {
  common::updateTextAndPreserveSelection(m_field, m_idController.text());
}

void ConnectionPage::updateSuggestions() {
  if (!m_field->hasFocus() || m_loader->suggestions().empty()) {
    m_suggestions->hide();
    return;
  }
  const bool spinner = m_loader->peers().empty() && !m_loader->isLoaded();
  m_suggestions->setSuggestions(m_loader->suggestions(), spinner,
                                [this](const models::Peer& peer) { selectSuggestion(peer); });
  // The list is a child of the page, not of the card, so the field's lower left corner is mapped
  // into page coordinates. raise keeps the list above the siblings it overlaps.
  m_suggestions->move(m_field->mapTo(this, QPoint(0, m_field->height())));
  m_suggestions->show();
  m_suggestions->raise();
}

void ConnectionPage::selectSuggestion(const models::Peer& peer) {
  m_idController.setText(common::formatID(peer.id));
  // Losing the focus closes the list; choosing does not connect.
  m_field->clearFocus();
  m_suggestions->hide();
  // Comes after the focus is gone: a changed text runs updateSuggestions again, which could reopen
  // the list under a focused field.
  showIdInField();
}

void ConnectionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Before the page sits in its window, window() would return another widget, so the lookup waits
  // for the first show. Later shows find m_window set and stop here.
  if (m_window) return;
  // The main window's close is told to the core.
  m_window = window();
  m_window->installEventFilter(this);
}

// Watches without consuming: the base filter returns false, so the events go on to their widgets.
bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field) {
    if (event->type() == QEvent::FocusIn) {
      // The hint shows only while the field has no focus.
      m_field->setPlaceholderText(QString());
      // After the click that gave the focus has placed the caret.
      QTimer::singleShot(0, m_field, [field = m_field] {
        if (field->hasFocus()) field->selectAll();
      });
      // The first focus starts the load; a later one does not start another while it runs or once
      // it has finished.
      if (!m_loader->isLoaded() && !m_loader->isLoading()) m_loader->getAllPeers();
      updateSuggestions();
    } else if (event->type() == QEvent::FocusOut) {
      m_field->setPlaceholderText(m_hint);
      updateSuggestions();
    }
  } else if (watched == m_kinds && event->type() == QEvent::MouseButtonPress) {
    m_pressAt = m_kinds->mapTo(window(), static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (watched == m_window && event->type() == QEvent::Close) {
    m_ctx.scope().start([&] { return m_ctx.bind().mainOnMainWindowClose(); }, "Connection Page",
                        "main_on_main_window_close");
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::desktop
