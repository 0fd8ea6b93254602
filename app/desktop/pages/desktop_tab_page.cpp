/*
 * Builds the main window's tabbed page. The constructor makes the tab controller, puts it into the
 * window's container, gives it a Home tab that cannot be closed, and lays a DesktopTab over the
 * same controller. The settings icon at the tail of the tab bar runs the static onAddSetting,
 * which has only the context and so finds the controller again through the container. The tab
 * contents are plain: a peer id field with a Connect button, and a centred label for Settings.
 */
#include "desktop/pages/desktop_tab_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/connect.h"
#include "common/widgets/controls.h"
#include "desktop/widgets/tabbar_widget.h"
#include "window_context.h"

namespace app::desktop {

namespace {

// Until the home page exists: a field that connects to a peer id.
QWidget* homePlaceholder(WindowContext& ctx) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Home"));
  auto* column = new QVBoxLayout(page);
  column->addStretch();
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("connectField"));
  field->setPlaceholderText(QStringLiteral("Enter Remote ID"));
  field->setMinimumWidth(260);
  row->addWidget(field);
  auto* go = new QPushButton(QStringLiteral("Connect"));
  go->setProperty("kind", "filled");
  row->addWidget(go);
  row->addStretch();
  column->addLayout(row);
  column->addStretch();
  // Put into the container so that code elsewhere in the window can reach the id field by this
  // type.
  auto field_ = std::make_shared<common::ConnectField>();
  field_->idField = field;
  ctx.container().put(field_);
  // Shared by the button and the Return key. It reads the text when it fires, and the page as the
  // connections' context ends them with the page.
  auto connectNow = [&ctx, field] { common::connect(ctx, {.id = field->text()}); };
  QObject::connect(go, &QPushButton::clicked, page, connectNow);
  QObject::connect(field, &QLineEdit::returnPressed, page, connectNow);
  return page;
}

}  // namespace

DesktopTabPage::DesktopTabPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_controller(std::make_shared<DesktopTabController>(DesktopTabType::main)) {
  ctx.container().put(m_controller);
  auto home = std::make_shared<TabInfo>();
  home->key = home->label = QStringLiteral("Home");
  home->selectedIcon = QStringLiteral("home");
  home->unselectedIcon = QStringLiteral("home");
  home->closable = false;
  home->page = homePlaceholder(ctx);
  m_controller->add(home);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  options.tail = new common::ActionIcon(
      ctx, QStringLiteral("settings"), QStringLiteral("Settings"), [&ctx] { onAddSetting(ctx); }, false, 12,
      27);
  column->addWidget(new DesktopTab(ctx, *m_controller, options));
}

void DesktopTabPage::onAddSetting(WindowContext& ctx) {
  auto* controller = ctx.container().find<DesktopTabController>();
  // Without a controller in the container there is no tab list to add to, so the call does
  // nothing.
  if (!controller) return;
  auto settings = std::make_shared<TabInfo>();
  settings->key = settings->label = QStringLiteral("Settings");
  settings->selectedIcon = settings->unselectedIcon = QStringLiteral("settings");
  settings->closable = true;
  auto* page = new QLabel(QStringLiteral("Settings"));
  page->setAlignment(Qt::AlignCenter);
  settings->page = page;
  controller->add(settings);
}

}  // namespace app::desktop
