/*
 * Builds the page from the account models and keeps its list in step with them. A change of the
 * user name replaces the whole content, while changes to users, device groups or search text only
 * refill the list. Clicks and typing write to the shared group model, and the list is then drawn
 * again from that model, so the selection and search text outlive a rebuild.
 */
#include "features/address_book/view/my_group_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "session/account_sign_in.h"
#include "session/peer_tab_model.h"

namespace app::address_book {

using models::PeerLists;

MyGroupPage::MyGroupPage(WindowContext& ctx, QWidget* peersView, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_peersView(peersView), m_root(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("myGroupPage"));
  m_root->setContentsMargins(0, 0, 0, 0);
  if (m_peersView) {
    m_peersView->setParent(this);
    m_peersView->hide();
  }
  auto& lists = PeerLists::of(ctx);
  // Several changes in one pass of the event loop lead to a single rebuild. The delay also keeps
  // rebuildNow() from deleting widgets in the middle of the notification that asked for it.
  auto later = [this] {
    if (m_rebuildDue) return;
    m_rebuildDue = true;
    m_scope.singleShot(std::chrono::milliseconds(0), [this] { rebuildNow(); });
  };
  m_watch.push_back(lists.user.userName.addNotifier(later));
  m_watch.push_back(lists.group.users.addNotifier([this] { fillList(); }));
  m_watch.push_back(lists.group.deviceGroups.addNotifier([this] { fillList(); }));
  m_watch.push_back(lists.group.searchAccessibleItemNameText.addNotifier([this] { fillList(); }));
  // Adding a notifier does not call it, so the first build is done by hand.
  rebuildNow();
}

void MyGroupPage::rebuildNow() {
  m_rebuildDue = false;
  // The peers view must leave the old content before that is deleted, or it would be destroyed as
  // its child.
  if (m_peersView) {
    m_peersView->setParent(this);
    m_peersView->hide();
  }
  if (m_content) {
    m_root->removeWidget(m_content);
    delete m_content;
  }
  // The old list died with the content; while this stays null, as it does when signed out,
  // fillList() does nothing.
  m_list = nullptr;
  m_content = new QWidget;
  auto& lists = PeerLists::of(m_ctx);
  if (!lists.user.signedIn()) {
    auto* column = new QVBoxLayout(m_content);
    auto* login = common::dialogButton(m_ctx, QStringLiteral("Login"), [this] {
      // The hook is looked up at the click; if none is registered, the button does nothing.
      if (auto* hook = m_ctx.container().find<models::LoginDialogHook>())
        m_scope.start([hook] { return hook->open(); }, "Accessible devices", "login");
    });
    login->setObjectName(QStringLiteral("groupLogin"));
    column->addStretch(1);
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch(1);
    m_root->addWidget(m_content);
    return;
  }
  auto* row = new QHBoxLayout(m_content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* panel = new QWidget;
  panel->setFixedWidth(200);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  auto* search = new QLineEdit(lists.group.searchAccessibleItemNameText.value());
  search->setObjectName(QStringLiteral("groupSearch"));
  search->setPlaceholderText(common::translate(m_ctx, QStringLiteral("Search")));
  // Typing only writes the model, whose notifier refills the list; the field itself is not
  // rebuilt, so it keeps focus and cursor.
  connect(search, &QLineEdit::textChanged, this,
          [this](const QString& text) { PeerLists::of(m_ctx).group.searchAccessibleItemNameText = text; });
  column->addWidget(search);
  m_list = new QListWidget;
  m_list->setObjectName(QStringLiteral("groupList"));
  const auto& t = m_ctx.theme().tokens();
  m_list->setStyleSheet(
      QStringLiteral("QListWidget{background:transparent;color:%1;border:none;}"
                     "QListWidget::item:selected{background:%2;color:%3;border-radius:5px;}")
          .arg(t.onSurface.name(), t.primary.name(), t.onPrimary.name()));
  connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    auto& group = PeerLists::of(m_ctx).group;
    const QString name = item->data(Qt::UserRole).toString();
    const bool isGroup = item->data(Qt::UserRole + 1).toBool();
    // Name and kind are compared together, because a user and a device group may share a name.
    // Picking the user "ops" sets the name to "ops"; picking it again empties it, while picking a
    // group "ops" switches to the group.
    const bool same =
        group.selectedAccessibleItemName.value() == name && group.isSelectedDeviceGroup.value() == isGroup;
    // Written before the name, so that whatever reacts to the name already finds the matching
    // kind.
    group.isSelectedDeviceGroup = isGroup;
    group.selectedAccessibleItemName = same ? QString() : name;
    // The selection has no notifier here, so the list is refilled directly. This deletes `item`,
    // which must not be used afterwards.
    fillList();
  });
  column->addWidget(m_list, 1);
  row->addWidget(panel);
  if (m_peersView) {
    row->addWidget(m_peersView, 1);
    m_peersView->show();
  }
  m_root->addWidget(m_content);
  fillList();
}

void MyGroupPage::fillList() {
  if (!m_list) return;
  auto& group = PeerLists::of(m_ctx).group;
  const QString search = group.searchAccessibleItemNameText.value().toLower();
  const QColor hint = m_ctx.theme().tokens().hintColor;
  m_list->clear();
  auto add = [&](const QString& name, const QString& shown, bool isGroup) {
    // Matches regardless of case on either text: "ann" finds a user named "u17" who is shown as
    // "Ann Lee".
    if (!search.isEmpty() && !name.toLower().contains(search) && !shown.toLower().contains(search)) return;
    auto* item = new QListWidgetItem(
        common::icon(isGroup ? QStringLiteral("devices") : QStringLiteral("person"), hint, 16), shown);
    // The click handler reads the name and kind back from these two roles, as the shown text may
    // be a display name.
    item->setData(Qt::UserRole, name);
    item->setData(Qt::UserRole + 1, isGroup);
    m_list->addItem(item);
    // Done after addItem(), since an item can be selected only once it belongs to a list.
    if (group.selectedAccessibleItemName.value() == name && group.isSelectedDeviceGroup.value() == isGroup)
      item->setSelected(true);
  };
  // Users come first, then device groups; a user without a display name is shown by name.
  for (const auto& u : group.users.value())
    add(u.name, u.displayName.isEmpty() ? u.name : u.displayName, false);
  for (const QString& g : group.deviceGroups.value()) add(g, g, true);
}

}  // namespace app::address_book
