/*
 * Shows the state of a TechnicianModel as a page and turns what the user does into calls on that
 * model. The constructor builds the widgets and the hooks for the computer list but does not
 * connect to the model's changes, so the owner has to call sync() for the first fill and after a
 * change. sync() copies the model's values into the widgets, while input handlers write to the
 * model. The group menu lives as long as the view and is refilled, whereas a computer's menu is
 * built anew for each opening. Theme changes are handled apart, in applyTheme().
 */
#include "features/technician/view/fleet_view.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/technician_model.h"
#include "features/technician/view/computer_list.h"
#include "features/technician/view/host_invites_view.h"
#include "features/technician/view/quick_support_dialog.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "session/connect.h"

namespace app::technician {

namespace {

// The font is set through the label's style sheet: 20 with semiBold gives
// "font-size:20px;font-weight:600;". A later setStyleSheet() on the label replaces that whole
// text, size included, which is why applyTheme() repeats the size.
QLabel* fleetLabel(const QString& name, int pixels, bool semiBold = false) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet(
      QStringLiteral("font-size:%1px;%2").arg(pixels).arg(semiBold ? "font-weight:600;" : ""));
  return label;
}

}  // namespace

FleetView::FleetView(WindowContext& ctx, TechnicianModel& model, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_model(model), m_scope(ctx) {
  setObjectName(QStringLiteral("fleetView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(8);

  auto* header = new QVBoxLayout;
  header->setSpacing(2);
  QLabel* title = fleetLabel(QStringLiteral("fleetTitle"), 20, true);
  title->setText(QStringLiteral("Computers"));
  header->addWidget(title);
  m_summary = fleetLabel(QStringLiteral("fleetSummary"), 13);
  header->addWidget(m_summary);
  auto* headerRow = new QHBoxLayout;
  headerRow->addLayout(header, 1);
  m_manageUsers = new QPushButton(QStringLiteral("Manage Users"));
  m_manageUsers->setObjectName(QStringLiteral("manageUsersButton"));
  m_manageUsers->setProperty("kind", "outlined");
  m_manageUsers->setIcon(common::icon(QStringLiteral("people"), ctx.theme().tokens().onSurface, 18));
  connect(m_manageUsers, &QPushButton::clicked, this,
          [this] { m_model.openManageUsers(m_ctx.theme().isDark()); });
  headerRow->addWidget(m_manageUsers, 0, Qt::AlignTop);
  m_quickSupport = new QPushButton(QStringLiteral("QuickSupport"));
  m_quickSupport->setObjectName(QStringLiteral("quickSupportButton"));
  m_quickSupport->setProperty("kind", "outlined");
  connect(m_quickSupport, &QPushButton::clicked, this, [this] { openQuickSupport(); });
  // Not kept in a member, because the button connects itself to the model and the theme and needs
  // nothing from sync().
  headerRow->addWidget(new AddComputerButton(ctx, model), 0, Qt::AlignTop);
  headerRow->addWidget(m_quickSupport, 0, Qt::AlignTop);
  column->addLayout(headerRow);

  m_notice = fleetLabel(QStringLiteral("fleetPausedNotice"), 13);
  m_notice->setText(QStringLiteral("Pilot connections are paused by your administrator."));
  column->addWidget(m_notice);

  auto* filters = new QHBoxLayout;
  filters->setSpacing(8);
  m_search = new QLineEdit;
  m_search->setObjectName(QStringLiteral("fleetSearch"));
  m_search->setPlaceholderText(QStringLiteral("Search computers"));
  m_search->setAccessibleName(QStringLiteral("Search computers"));
  m_search->setMinimumHeight(34);
  m_search->addAction(common::icon(QStringLiteral("search"), ctx.theme().tokens().hintColor, 18),
                      QLineEdit::LeadingPosition);
  m_clearSearch = m_search->addAction(
      common::icon(QStringLiteral("close"), ctx.theme().tokens().hintColor, 18), QLineEdit::TrailingPosition);
  m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
  m_clearSearch->setToolTip(QStringLiteral("Clear search"));
  connect(m_clearSearch, &QAction::triggered, this, [this] { m_search->clear(); });
  // Fires for typing, for the clear action and for setText() in sync() alike. The comparison in
  // sync() stops the two from calling each other in circles.
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_model.setSearch(text); });
  filters->addWidget(m_search, 1);

  m_groups = new QToolButton;
  m_groups->setObjectName(QStringLiteral("groupFilterButton"));
  m_groups->setToolTip(QStringLiteral("Filter by group"));
  m_groups->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Mirrors the button so that the arrow icon stands to the right of the text.
  m_groups->setLayoutDirection(Qt::RightToLeft);
  m_groups->setMinimumHeight(34);
  m_groupMenu = new QMenu(m_groups);
  m_groupMenu->setObjectName(QStringLiteral("groupFilterMenu"));
  // Lets eventFilter() see the menu's mouse releases before QMenu handles them and closes the
  // menu.
  m_groupMenu->installEventFilter(this);
  // The menu is opened by hand instead of being attached to the button, so it can be filled just
  // before it appears. sync() can then leave a hidden menu alone.
  connect(m_groups, &QToolButton::clicked, this, [this] {
    if (m_groupMenu->isVisible()) {
      m_groupMenu->close();
      return;
    }
    m_groups->setFocus();
    syncGroupMenu();
    m_groupMenu->popup(m_groups->mapToGlobal(QPoint(0, m_groups->height())));
  });
  filters->addWidget(m_groups);

  m_onlineOnly = new QCheckBox(QStringLiteral("Show Online Only"));
  m_onlineOnly->setObjectName(QStringLiteral("showOnlineOnly"));
  connect(m_onlineOnly, &QCheckBox::toggled, this, [this](bool on) { m_model.setOnlineOnly(on); });
  filters->addWidget(m_onlineOnly);

  m_refresh = new QPushButton(QStringLiteral("Refresh"));
  m_refresh->setObjectName(QStringLiteral("refreshButton"));
  m_refresh->setProperty("kind", "outlined");
  connect(m_refresh, &QPushButton::clicked, this, [this] { m_model.refresh(); });
  filters->addWidget(m_refresh);
  column->addLayout(filters);

  m_error = fleetLabel(QStringLiteral("fleetErrorLine"), 13);
  column->addWidget(m_error);

  ComputerListHooks hooks;
  hooks.isThisComputer = [this](const QJsonObject& c) { return isThisComputer(m_model.localIdentity(), c); };
  // An empty function means that this computer has no such action. The returned function holds its
  // own copy of the computer's data, so it stays valid after the rows have been replaced.
  hooks.connectionAction = [this](const QJsonObject& c) -> std::function<void()> {
    if (!connectionAvailable(c, m_model.actionContext(c))) return nullptr;
    return [this, c] { m_model.connectComputer(c); };
  };
  // Two conditions must hold: the action is available for this computer in its present context,
  // and the model offers "groups" at all.
  hooks.groupsAction = [this](const QJsonObject& c) -> std::function<void()> {
    if (!groupsActionAvailable(c, m_model.actionContext(c)) || !m_model.offers(QStringLiteral("groups")))
      return nullptr;
    return [this, c] { m_model.deviceAction(QStringLiteral("groups"), c); };
  };
  // Unlike the two hooks above, this one asks about the account's right and not about the
  // computer, which is just passed on to the action.
  hooks.modulesAction = [this](const QJsonObject& c) -> std::function<void()> {
    if (!can(m_model.account(), "manageModules") || !m_model.offers(QStringLiteral("modules")))
      return nullptr;
    return [this, c] { m_model.deviceAction(QStringLiteral("modules"), c); };
  };
  hooks.openMenu = [this](const QJsonObject& c, QPoint at) { showComputerMenu(c, at); };
  hooks.busy = [this] { return m_model.busy(); };
  m_list = new ComputerList(ctx, std::move(hooks));
  column->addWidget(m_list, 1);

  // The colours are written into the style sheets as fixed text, so a theme change needs the
  // sheets built again.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { applyTheme(); });
  applyTheme();
}

FleetView::~FleetView() = default;

// A menu that was closed stays in m_computerMenu until the next one is opened, so visibility is
// tested as well as the pointer.
QMenu* FleetView::openMenu() const {
  return m_computerMenu && m_computerMenu->isVisible() ? m_computerMenu : nullptr;
}

void FleetView::sync() {
  const TechnicianModel& m = m_model;
  // Written just when the texts differ: setText() on each pass would move the cursor to the end
  // and drop the undo history while the user is typing.
  if (m_search->text() != m.search()) m_search->setText(m.search());
  m_clearSearch->setVisible(!m.search().isEmpty());
  if (m_onlineOnly->isChecked() != m.onlineOnly()) m_onlineOnly->setChecked(m.onlineOnly());
  m_notice->setVisible(!remoteAllowed(m.account()));
  m_refresh->setEnabled(!m.busy());
  // A missing right hides the button; a busy model or paused connections leave it visible but
  // disabled.
  m_quickSupport->setVisible(can(m.account(), "quickSupport"));
  m_quickSupport->setEnabled(!m.busy() && remoteAllowed(m.account()));
  m_manageUsers->setVisible(m.mayManageUsers());
  m_manageUsers->setEnabled(!m.busy());
  m_error->setVisible(m.errorLine().has_value());
  m_error->setText(m.errorLine().value_or(QString()));

  // One set of presence tests serves the filter, the list and the summary, so the three agree on
  // which computers count as online.
  const PresenceTests presence = PresenceTests::of(m.presence());
  std::vector<int> rows = m.fleetIndex()->filter(m.filter(), m.groups(), presence);
  // Counted here because the rows are moved into the list below and must not be read after that.
  const int shown = int(rows.size());
  // With one group or none there is nothing to choose between, so both the list's group column and
  // the filter button are left out.
  const bool groupColumn = m.groups().size() > 1;
  m_list->setRows(m.fleetIndex(), std::move(rows), presence, groupColumn, m.listGeneration(),
                  emptyListText(m.computers()));

  bool anyChecking = false;
  // Looks at the whole fleet, including computers the filter hides, and stops asking after the
  // first one that is being checked.
  for (const QJsonValue& v : m.computers()) anyChecking = anyChecking || m.checking(v.toObject());
  const QString summary = fleetSummary(m.computers(), shown, m.search(), presence);
  // Limits the summary's height. With a line spacing of 16 pixels the limit is 4 * 16 + 2 = 66
  // while a check runs and 34 otherwise. The tooltip holds the full text in case the label cuts
  // it.
  const int lines = anyChecking ? 4 : 2;
  m_summary->setMaximumHeight(m_summary->fontMetrics().lineSpacing() * lines + 2);
  m_summary->setText(summary);
  m_summary->setToolTip(summary);

  m_groups->setVisible(groupColumn);
  m_groups->setText(groupFilterLabel(m.groups(), m.hiddenGroupIds()));
  // Keeps the ticks of an open menu in step with the model, for example after a group was toggled
  // in it.
  if (m_groupMenu->isVisible()) syncGroupMenu();
}

void FleetView::syncGroupMenu() {
  // Also deletes the old actions, which the menu owns, and their connections with them. Pointers
  // to earlier actions must not be kept across this call.
  m_groupMenu->clear();
  QAction* all =
      m_groupMenu->addAction(QStringLiteral("Select All"), this, [this] { m_model.selectAllGroups(); });
  all->setObjectName(QStringLiteral("group-filter-select-all"));
  QAction* none =
      m_groupMenu->addAction(QStringLiteral("Deselect All"), this, [this] { m_model.deselectAllGroups(); });
  none->setObjectName(QStringLiteral("group-filter-deselect-all"));
  m_groupMenu->addSeparator();
  for (const QJsonValue& v : m_model.groups()) {
    const QJsonObject group = v.toObject();
    const QString id = group.value(QLatin1String("id")).toString();
    const QString name = group.value(QLatin1String("name")).toString();
    // Long names are shortened to 240 pixels for display. The object name and the handler use the
    // id, so two groups with the same shown text stay distinct.
    QAction* item = m_groupMenu->addAction(m_groupMenu->fontMetrics().elidedText(name, Qt::ElideRight, 240));
    item->setObjectName(QStringLiteral("group-filter-") + id);
    item->setCheckable(true);
    // The model lists the hidden groups, so the tick is the reverse: a group whose id is not in
    // that list is ticked. Set before the connection below, or filling the menu would report each
    // tick back to the model.
    item->setChecked(!m_model.hiddenGroupIds().contains(id));
    // toggled rather than triggered, because the toggle() in eventFilter() emits toggled alone.
    // Keyboard activation of a checkable entry emits it too.
    connect(item, &QAction::toggled, this, [this, id](bool on) { m_model.setGroupShown(id, on); });
  }
}

bool FleetView::eventFilter(QObject* watched, QEvent* event) {
  // Ticking a group keeps the menu open.
  if (watched == m_groupMenu && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    // Select All and Deselect All are not checkable, so their releases go on to QMenu, which
    // triggers them and closes as usual.
    if (QAction* a = m_groupMenu->actionAt(e->position().toPoint()); a && a->isCheckable()) {
      // The action is not used after this call: the change may lead to sync(), and syncGroupMenu()
      // then deletes the menu's actions.
      a->toggle();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FleetView::showComputerMenu(const QJsonObject& computer, const QPoint& at) {
  // Makes the button work as a switch: asking again for the same computer while its menu is open
  // just closes it. Asking for another computer, or for the same one after its menu was closed,
  // builds a new menu from current data.
  if (m_computerMenu) {
    const bool same = m_computerMenu->property("computer").toString() == fieldText(computer, "id");
    // Read before close(), which hides the menu and would make this false every time.
    const bool open = m_computerMenu->isVisible();
    m_computerMenu->close();
    // Deleted later rather than at once, so that code of the old menu still running on the call
    // stack can finish.
    m_computerMenu->deleteLater();
    m_computerMenu = nullptr;
    if (same && open) return;
  }
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("computerMenu"));
  menu->setProperty("computer", fieldText(computer, "id"));
  const QList<MenuEntry> entries =
      menuEntries(computer, m_model.actionContext(computer),
                  [this](const QString& action) { return m_model.offers(action); });
  auto add = [&](QMenu* into, const MenuEntry& e) {
    QAction* a = into->addAction(e.label);
    a->setObjectName(QStringLiteral("computer-action-") + e.action);
    a->setEnabled(e.enabled);
    if (e.danger) a->setIcon(common::icon(QStringLiteral("delete"), t.error, 18));
    // Copied because the entry lives in a local list that is gone when the user picks an action.
    // The computer is captured as a copy too, so the action gets the data the menu was opened
    // with.
    const QString action = e.action;
    connect(a, &QAction::triggered, this,
            [this, action, computer] { m_model.deviceAction(action, computer); });
  };
  for (const MenuEntry& e : entries) {
    if (e.children.isEmpty()) {
      add(menu, e);
      continue;
    }
    // An entry with children becomes a submenu title and runs no action itself. One level is
    // supported: children of a child would be ignored by add().
    QMenu* sub = menu->addMenu(e.label);
    for (const MenuEntry& child : e.children) add(sub, child);
  }
  m_computerMenu = menu;
  // Opens to the left of the button, inside the window.
  menu->popup(at - QPoint(menu->sizeHint().width(), 0));
}

void FleetView::openQuickSupport() {
  const TechnicianModel& m = m_model;
  // Repeats the button's enabled conditions, since the state may have changed since the last
  // sync(), and also needs a client for the dialog.
  if (m.busy() || !remoteAllowed(m.account()) || !m.client()) return;
  // The functions below capture the window context and copies of the client and the opener, so
  // they read nothing from this view.
  WindowContext& ctx = m_ctx;
  std::function<bool(const QString&)> open = m.options().openQuickSupportUrl;
  // Without an opener in the model's options, the address goes through the app's own link
  // handling, marked as QuickSupport.
  if (!open) {
    open = [&ctx](const QString& url) {
      common::UriLink link;
      link.uriString = url;
      link.quickSupport = true;
      return common::handleUriLink(ctx, link);
    };
  }
  auto api = m.client();
  m_scope.start([&ctx, api, open] { return showQuickSupport(ctx, api, open); }, "QuickSupport",
                "showing the dialog");
}

// Each call replaces the complete sheet of a widget, so sizes, borders and padding are repeated
// next to the colours. Runs at the end of the constructor, once the widgets it styles exist, and
// again on a theme change.
void FleetView::applyTheme() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  m_search->setStyleSheet(
      QStringLiteral("QLineEdit{border:1px solid %1;border-radius:6px;padding:4px 8px;"
                     "background:%2;color:%3;}QLineEdit:focus{border:1px solid %4;}")
          .arg(t.color.border.name(), t.surface.name(), t.onSurface.name(), t.primary.name()));
  m_notice->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(t.error.name()));
  m_error->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(t.error.name()));
  m_summary->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(t.hintColor.name()));
  m_groups->setIcon(common::icon(QStringLiteral("arrow_drop_down"), t.onSurface, 18));
  m_groups->setStyleSheet(QStringLiteral("QToolButton{border:1px solid %1;border-radius:6px;padding:4px 8px;"
                                         "background:%2;color:%3;}")
                              .arg(t.color.border.name(), t.surface.name(), t.onSurface.name()));
}

}  // namespace app::technician
