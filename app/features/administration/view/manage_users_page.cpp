/*
 * Shows the groups of a GlimmersteadManageUsersState as cards and passes the user's Cancel and
 * Save back to it. The constructor builds the frame, connects the state's signals, draws once
 * through sync() and then starts the load. From then on the state drives the page: its changed
 * signal runs sync(), which picks the waiting or the list view and builds the cards once, while
 * cellsChanged just repaints the tables. The height of the list's viewport is handed to the grids
 * whenever it changes.
 */
#include "features/administration/view/manage_users_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/administration/model/access_model.h"
#include "features/administration/view/access_grid.h"
#include "features/administration/view/admin_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/controls.h"

namespace app::administration {

// The state is created before any widget and takes over the request and the close callback, so the
// page itself does not close the window: Cancel and Save go through the state.
GlimmersteadManageUsers::GlimmersteadManageUsers(WindowContext& ctx, AccountRequest request,
                                                 std::function<void(bool)> close, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_state(std::make_unique<GlimmersteadManageUsersState>(ctx, std::move(request), std::move(close))) {
  setObjectName(QStringLiteral("manageUsersPage"));
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  column->addWidget(plainLabel(QStringLiteral("Manage Users"), QStringLiteral("manageUsersTitle"), 22, true));
  column->addWidget(
      plainLabel(QStringLiteral("Check a box to allow access. Uncheck it to remove access to that "
                                "computer, including access through other groups. Changes apply only "
                                "when you click Save."),
                 QStringLiteral("manageUsersHelp")));
  column->addWidget(
      plainLabel(QStringLiteral("Admins always have full access. Ask an Admin to change your own "
                                "access. Removing access ends connections that are no longer allowed."),
                 QStringLiteral("manageUsersAdmins")));
  auto* groupsLine = new QHBoxLayout;
  groupsLine->addWidget(plainLabel(QStringLiteral("Groups"), QStringLiteral("groupsHeading"), 15, true));
  QLabel* hint = plainLabel(QStringLiteral("Scroll outside a table to move between groups."),
                            QStringLiteral("groupsHint"), 11);
  hint->setWordWrap(false);
  groupsLine->addWidget(hint, 1);
  column->addLayout(groupsLine);

  // sync() selects the pages of this stack by number, so the order of adding matters: 0 is the
  // spinner, 1 the list.
  m_body = new QStackedWidget;
  auto* waiting = new QWidget;
  auto* waitingLayout = new QVBoxLayout(waiting);
  waitingLayout->addWidget(new common::CircularProgressIndicator(t.primary), 0, Qt::AlignCenter);
  m_body->addWidget(waiting);
  m_list = new QScrollArea;
  m_list->setObjectName(QStringLiteral("groups-list"));
  m_list->setWidgetResizable(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is shown all the time keeps the viewport's width the same whether or not the cards
  // overflow.
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_list->verticalScrollBar()->setObjectName(QStringLiteral("groups-scrollbar"));
  m_list->setStyleSheet(
      QStringLiteral("QScrollArea#groups-list{background:%1;border:1px solid %2;border-radius:8px;}"
                     "QScrollArea#groups-list > QWidget > QWidget#groupCards{background:%1;}")
          .arg(accessShade(ctx, 0.035).name(), accessShade(ctx, 0.2).name()));
  m_list->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical{width:10px;background:%1;border:none;}"
                     "QScrollBar::handle:vertical{background:%2;border-radius:5px;min-height:24px;}"
                     "QScrollBar::add-line,QScrollBar::sub-line{height:0px;}"
                     "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
          .arg(accessShade(ctx, 0.07).name(), accessShade(ctx, 0.36).name()));
  auto* cards = new QWidget;
  cards->setObjectName(QStringLiteral("groupCards"));
  m_cards = new QVBoxLayout(cards);
  m_cards->setContentsMargins(12, 12, 12, 12);
  m_cards->setSpacing(0);
  // buildGroups() inserts the cards before this stretch, which holds them at the top when they do
  // not fill the list.
  m_cards->addStretch();
  m_list->setWidget(cards);
  // The viewport is watched, not the scroll area, because its height is what the grids are fitted
  // to. m_list is already set here, as eventFilter() reads it.
  m_list->viewport()->installEventFilter(this);
  m_body->addWidget(m_list);
  column->addWidget(m_body, 1);

  m_error = plainLabel({}, QStringLiteral("manageUsersError"));
  column->addWidget(m_error);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  m_cancel = new QPushButton(QStringLiteral("Cancel"));
  m_cancel->setObjectName(QStringLiteral("manageUsersCancel"));
  m_cancel->setProperty("kind", "outlined");
  connect(m_cancel, &QPushButton::clicked, this, [this] { requestClose(); });
  buttons->addWidget(m_cancel);
  m_save = new QPushButton(QStringLiteral("Save"));
  m_save->setObjectName(QStringLiteral("manageUsersSave"));
  connect(m_save, &QPushButton::clicked, this, [this] { m_state->save(); });
  buttons->addWidget(m_save);
  column->addLayout(buttons);

  connect(m_state.get(), &GlimmersteadManageUsersState::changed, this, [this] { sync(); });
  // A changed cell needs no more than a repaint, so this path leaves the buttons, the error and
  // the grid models alone.
  connect(m_state.get(), &GlimmersteadManageUsersState::cellsChanged, this, [this] {
    for (AccessGrid* grid : m_grids) grid->table()->viewport()->update();
  });
  // Comes after the error label and both buttons exist, since sync() writes to all of them. load()
  // follows the connections so that signals it raises are heard.
  sync();
  m_state->load();
}

GlimmersteadManageUsers::~GlimmersteadManageUsers() {
  // Members are destroyed in reverse order, so m_grids is gone before m_state, while Qt drops this
  // object's connections later still, in the QObject destructor. Without this line a signal sent
  // as the state goes away would run sync() on a dead vector.
  disconnect(m_state.get(), nullptr, this, nullptr);
}

void GlimmersteadManageUsers::requestClose() {
  m_state->requestClose();
}

// Reads everything afresh from the state instead of being told what changed, so it can be called
// any number of times.
void GlimmersteadManageUsers::sync() {
  const GlimmersteadManageUsersState& s = *m_state;
  m_body->setCurrentIndex(s.loading() ? 0 : 1);
  // Runs at the first sync() that finds loading over; later calls keep the cards, and with them
  // the scroll position.
  if (!s.loading() && !m_built) buildGroups();
  showError(m_ctx, m_error, s.error());
  m_cancel->setEnabled(!s.saving());
  m_save->setText(s.saving() ? QStringLiteral("Saving…") : QStringLiteral("Save"));
  m_save->setEnabled(s.canSave());
  // Saving or a failed save changes which boxes take a toggle.
  for (AccessGrid* grid : m_grids) grid->model()->refresh();
}

void GlimmersteadManageUsers::buildGroups() {
  // Nothing sets this back to false, which also keeps m_grids free of duplicates.
  m_built = true;
  const GlimmersteadManageUsersState& s = *m_state;
  // Counts the insert position from the top, so the stretch is pushed down: with three groups the
  // cards take 0, 1 and 2 and the stretch ends at 3.
  int at = 0;
  // The message needs a revision as well as an empty list; without a revision the list stays blank
  // and sync() shows the state's error, if there is one.
  if (s.revision() && s.groups().empty())
    m_cards->insertWidget(at++, plainLabel(QStringLiteral("No assigned groups are available."),
                                           QStringLiteral("noAssignedGroups")));
  for (std::size_t i = 0; i < s.groups().size(); ++i) m_cards->insertWidget(at++, groupCard(i));
  // The grids are new and have no height yet, and the viewport may have had its last resize before
  // they existed.
  fitGrids();
}

// Returns a holder around the card, not the card itself. m_cards has no spacing, so the holder's
// bottom margin of 16 makes the gap between groups. `index` is the group's place in the state's
// list, and the grid receives the same number.
QWidget* GlimmersteadManageUsers::groupCard(std::size_t index) {
  const AccessGroup& group = m_state->groups()[index];
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("group-card-") + group.idText);
  card->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                          .arg(card->objectName(), t.surface.name(), accessShade(m_ctx, 0.2).name()));
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(0, 0, 0, 16);
  auto* holder = new QWidget;
  holder->setLayout(outer);
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  // One pixel on each side keeps the header band from painting over the card's border.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  auto* band = new QFrame;
  band->setObjectName(QStringLiteral("groupBand"));
  band->setStyleSheet(QStringLiteral("QFrame#groupBand{background:%1;border:none;border-bottom:1px solid %2;"
                                     "border-top-left-radius:8px;border-top-right-radius:8px;}")
                          .arg(accessShade(m_ctx, 0.07).name(), accessShade(m_ctx, 0.2).name()));
  auto* head = new QHBoxLayout(band);
  head->setContentsMargins(12, 8, 12, 8);
  auto* folder = new QLabel;
  folder->setPixmap(common::icon(QStringLiteral("folder"), t.onSurface, 20).pixmap(20, 20));
  head->addWidget(folder);
  head->addWidget(plainLabel(group.name, QStringLiteral("groupName"), 15, true), 1);
  QLabel* counts = plainLabel(QString::number(group.computers.size()) + QStringLiteral(" computers · ") +
                                  QString::number(group.users.size()) + QStringLiteral(" users"),
                              QStringLiteral("groupCounts"), 12);
  counts->setWordWrap(false);
  head->addWidget(counts);
  column->addWidget(band);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 12, 12, 12);
  column->addLayout(body);
  // Users are tested first, so a group with neither users nor computers shows just the users
  // message. In both empty cases no grid is made, and m_grids may therefore be shorter than the
  // list of groups; do not index it by group.
  if (group.users.empty()) {
    body->addWidget(
        plainLabel(QStringLiteral("No users are assigned to this group."), QStringLiteral("noUsers")));
  } else if (group.computers.empty()) {
    body->addWidget(plainLabel(QStringLiteral("No computers are available in this group."),
                               QStringLiteral("noComputers")));
  } else {
    auto* grid = new AccessGrid(m_ctx, *m_state, index);
    // A plain pointer for later updates; the layout below gives the grid its parent, which owns
    // it.
    m_grids.push_back(grid);
    body->addWidget(grid);
  }
  return holder;
}

// Each grid gets the same limit, worked out from the visible height of the list and not from the
// number of groups.
void GlimmersteadManageUsers::fitGrids() {
  const int available = availableGridHeight(m_list->viewport()->height());
  for (AccessGrid* grid : m_grids) grid->setAvailableHeight(available);
}

bool GlimmersteadManageUsers::eventFilter(QObject* watched, QEvent* event) {
  // The resize is noted and then passed on, because the scroll area still has to handle it.
  if (watched == m_list->viewport() && event->type() == QEvent::Resize) fitGrids();
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::administration
