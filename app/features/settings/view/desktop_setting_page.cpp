/*
 * Puts a column of tab buttons beside a stack of pages and builds each page when it is first
 * shown. The keys that settings::tabKeys allows are read once in the constructor and fix the order
 * of the buttons. Clicks, the initial page and switch2page all go through jumpTo, which builds the
 * page if needed, raises it and checks its button. installSettingsHooks hands these entry points
 * to the rest of the window through its container.
 */
#include "features/settings/view/desktop_setting_page.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <exception>

#include "core/window_context.h"
#include "features/settings/log.h"
#include "features/settings/model/settings_rules.h"
#include "features/settings/view/account_page.h"
#include "features/settings/view/display_page.h"
#include "features/settings/view/general_page.h"
#include "features/settings/view/security_page.h"
#include "features/settings/view/settings_card.h"
#include "kit/icons.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"

namespace app::settings {

namespace {

struct PageLook {
  const char* label;
  const char* icon;
};

PageLook lookOf(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return {"General", "settings"};
    case SettingsTabKey::safety:
      return {"Security", "lock"};
    case SettingsTabKey::display:
      return {"Display", "desktop_windows"};
    case SettingsTabKey::account:
      return {"Account", "person"};
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new key is not handled.
  return {"", ""};
}

}  // namespace

DesktopSettingPage::DesktopSettingPage(WindowContext& ctx, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_keys(settings::tabKeys(ctx)),
      m_tabs(new QButtonGroup(this)),
      m_stack(new QStackedWidget) {
  setObjectName(QStringLiteral("desktopSettingPage"));
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("settingsTabs"));
  list->setFixedWidth(200);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(12, 16, 12, 16);
  column->setSpacing(4);
  for (SettingsTabKey key : m_keys) {
    const PageLook look = lookOf(key);
    auto* tab = new QPushButton(common::icon(QString::fromLatin1(look.icon), t.hintColor, 18),
                                common::translate(ctx, QString::fromLatin1(look.label)));
    tab->setObjectName(QStringLiteral("tab_") + models::settingsTabKeyName(key));
    tab->setCheckable(true);
    tab->setProperty("kind", QStringLiteral("text"));
    // HexArgb writes the alpha channel too, so translucent theme colours stay translucent.
    tab->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:6px 10px;}"
                                      "QPushButton:checked{background:%1;color:%2;}")
                           .arg(t.primary.name(QColor::HexArgb), t.onPrimary.name(QColor::HexArgb)));
    m_tabs->addButton(tab);
    column->addWidget(tab);
    connect(tab, &QPushButton::clicked, this, [this, key] { jumpTo(key); });
  }
  column->addStretch(1);
  row->addWidget(list);
  auto* divider = new QFrame;
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(t.color.divider.name(QColor::HexArgb)));
  row->addWidget(divider);
  row->addWidget(m_stack, 1);
  // With every page hidden there is no first key to take, so the stack stays empty and m_current
  // keeps its default.
  if (m_keys.isEmpty()) return;
  // An initial page that is hidden falls back to the first visible one.
  jumpTo(m_keys.contains(initialPage) ? initialPage : m_keys.first());
}

// Wraps the page from the inside out: column, scroll area, navigator, BlockedPage. The outermost
// widget is returned for the stack, and the two outer layers are remembered by key.
QWidget* DesktopSettingPage::buildPage(SettingsTabKey key) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 20, 24, 20);
  SettingsNavigator* navigator = nullptr;
  switch (key) {
    case SettingsTabKey::general: {
      // The callbacks look the navigator up when they run, because it is created only after the
      // page. The page must therefore not push or pop from its own constructor, when the map has
      // no entry yet.
      auto* page = new GeneralPage(
          m_ctx, [this](QWidget* pushed) { m_navigators.value(SettingsTabKey::general)->push(pushed); },
          [this] { m_navigators.value(SettingsTabKey::general)->pop(); });
      layout->addWidget(page);
      break;
    }
    case SettingsTabKey::safety:
      layout->addWidget(new SecurityPage(m_ctx));
      break;
    case SettingsTabKey::display:
      layout->addWidget(new DisplayPage(m_ctx));
      break;
    case SettingsTabKey::account:
      layout->addWidget(new AccountPage(m_ctx));
      break;
  }
  navigator = new SettingsNavigator(scrolledColumn(column));
  navigator->setObjectName(QStringLiteral("navigator_") + models::settingsTabKeyName(key));
  m_navigators.insert(key, navigator);
  // Goes round the navigator and not just the first page, so pages pushed later lie inside it as
  // well.
  auto* blocked = new BlockedPage(m_ctx, navigator);
  m_blocked.insert(key, blocked);
  return blocked;
}

void DesktopSettingPage::jumpTo(SettingsTabKey key) {
  const int index = m_keys.indexOf(key);
  if (index < 0) return;
  // Pages join the stack in the order of their first visit, not in that of m_keys. Opened at
  // display and then moved to general, the stack has display at 0 and general at 1, while m_keys
  // may have them at 2 and 0. That is why the page is raised by widget and not by index.
  if (!m_blocked.contains(key)) m_stack->addWidget(buildPage(key));
  m_stack->setCurrentWidget(m_blocked.value(key));
  m_current = key;
  const QList<QAbstractButton*> buttons = m_tabs->buttons();
  // The buttons were added in the order of m_keys, so the same index fits. The group is exclusive
  // and unchecks the previous button, and setChecked does not emit clicked, so jumpTo is not
  // entered again.
  if (index < buttons.size()) buttons[index]->setChecked(true);
}

QList<SettingsTabKey> DesktopSettingPage::tabKeys(WindowContext& ctx) {
  return settings::tabKeys(ctx);
}

void DesktopSettingPage::switch2page(WindowContext& ctx, SettingsTabKey key) {
  try {
    // Asks for the visible keys anew instead of using the list of an open page; jumpTo still
    // ignores a key that this older list lacks.
    if (!tabKeys(ctx).contains(key)) return;
    if (auto* controller = ctx.container().find<desktop::DesktopTabController>())
      if (auto* open = qobject_cast<DesktopSettingPage*>(controller->widget(QStringLiteral("Settings"))))
        open->jumpTo(key);
    // Runs whether or not a page was open. The cast above gives null when the tab is absent or
    // holds another kind of widget, and then only this call acts.
    models::openSettingsTab(ctx, key);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "Failed to switch the settings page:" << e.what();
  }
}

// The hooks keep ctx by reference, so they must not be called after the window context is gone.
void installSettingsHooks(WindowContext& ctx) {
  ctx.container().put(std::make_shared<models::SettingsHooks>(models::SettingsHooks{
      [&ctx](SettingsTabKey initialPage) -> QWidget* { return new DesktopSettingPage(ctx, initialPage); },
      [&ctx](SettingsTabKey key) { DesktopSettingPage::switch2page(ctx, key); },
      [&ctx] { return DesktopSettingPage::tabKeys(ctx); }}));
}

}  // namespace app::settings
