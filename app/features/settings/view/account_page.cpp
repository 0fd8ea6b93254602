/*
 * Builds a card that holds both a sign-in button and a name label and shows one of them at a time.
 * A click runs login() in the call scope, which awaits the dialog opened through the window's
 * LoginDialogHook. The name comes from the userName property of the window's PeerLists: a notifier
 * passes each change to showUser, the one place that switches the two widgets.
 */
#include "features/settings/view/account_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/settings/view/settings_card.h"
#include "kit/translate.h"
#include "session/account_sign_in.h"
#include "session/peer_tab_model.h"
#include "session/user_model.h"

namespace app::settings {

AccountPage::AccountPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_login(new QPushButton(common::translate(ctx, QStringLiteral("Login")))),
      m_user(new QLabel),
      m_scope(ctx) {
  setObjectName(QStringLiteral("accountPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsCard(ctx, common::translate(ctx, QStringLiteral("Account")));
  card->setObjectName(QStringLiteral("accountCard"));
  m_login->setObjectName(QStringLiteral("login"));
  m_login->setProperty("kind", QStringLiteral("filled"));
  m_user->setObjectName(QStringLiteral("signedInUser"));
  QFont font = m_user->font();
  font.setPixelSize(16);
  m_user->setFont(font);
  auto* row = new QHBoxLayout;
  row->addWidget(m_login);
  row->addWidget(m_user);
  row->addStretch(1);
  card->rows()->addLayout(row);
  column->addWidget(card);
  column->addStretch(1);
  connect(m_login, &QPushButton::clicked, this,
          [this] { m_scope.start([this] { return login(); }, "Settings", "the login dialog"); });
  QProperty<QString>& name = models::PeerLists::of(ctx).user.userName;
  // The notifier runs on later changes only, so the present name is shown by hand below. It stays
  // registered as long as m_follow holds it.
  m_follow = name.addNotifier([this, &name] { showUser(name.value()); });
  showUser(name.value());
}

QCoro::Task<void> AccountPage::login() {
  auto* hook = m_ctx.container().find<models::LoginDialogHook>();
  // In a window without the hook, or with an empty one, the click does nothing.
  if (!hook || !hook->open) co_return;
  auto dialog = hook->open();
  const bool signedIn = co_await std::move(dialog);
  if (signedIn) showUser(models::PeerLists::of(m_ctx).user.userName.value());
}

// An empty name stands for signed out and brings the button back.
void AccountPage::showUser(const QString& userName) {
  m_user->setText(userName);
  m_user->setVisible(!userName.isEmpty());
  m_login->setVisible(userName.isEmpty());
}

}  // namespace app::settings
