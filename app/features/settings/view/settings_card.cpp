/*
 * Builds the widgets that settings pages are put together from. Pages fill a card through addRow()
 * or its rows() layout, and a navigator shows the page pushed last. BlockedPage joins two separate
 * conditions: it disables its content by the video connection count and wraps it in the
 * remote-input block.
 */
#include "features/settings/view/settings_card.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/option_helpers.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "kit/display.h"
#include "kit/theme.h"

namespace app::settings {

SettingsCard::SettingsCard(WindowContext&, const QString& title, QWidget* parent) : QFrame(parent) {
  // The theme draws cards by their kind.
  setProperty("kind", QStringLiteral("card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("cardTitle"));
  QFont font = heading->font();
  font.setPixelSize(16);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  column->addWidget(heading);
  // Rows have a layout of their own, so they stay below the heading and keep a tighter spacing.
  m_rows = new QVBoxLayout;
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(4);
  column->addLayout(m_rows);
}

void SettingsCard::addRow(QWidget* row) {
  m_rows->addWidget(row);
}

QCheckBox* settingsCheckBox(WindowContext&, const QString& label, bool checked, bool enabled,
                            std::function<void(bool)> onChanged) {
  auto* box = new QCheckBox(label);
  box->setChecked(checked);
  box->setEnabled(enabled);
  // The stored value decides the tick: the click only asks for a change.
  QObject::connect(box, &QCheckBox::clicked, box, [box, onChanged = std::move(onChanged)](bool on) {
    // Qt has already flipped the box when clicked arrives. For an unticked box `on` is true: the
    // tick is taken back and onChanged(true) asks for the change. setChecked() emits no clicked,
    // so this does not call itself.
    box->setChecked(!on);
    if (onChanged) onChanged(on);
  });
  return box;
}

SettingsNavigator::SettingsNavigator(QWidget* root, QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("settingsNavigator"));
  addWidget(root);
}

void SettingsNavigator::push(QWidget* page) {
  addWidget(page);
  // addWidget() alone leaves the current page showing.
  setCurrentWidget(page);
}

void SettingsNavigator::pop() {
  if (count() < 2) return;
  QWidget* top = widget(count() - 1);
  removeWidget(top);
  // removeWidget() does not delete the page. Deleting it later lets a page call pop() from one of
  // its own signals.
  top->deleteLater();
  setCurrentIndex(count() - 1);
}

BlockedPage::BlockedPage(WindowContext& ctx, QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content), m_block(std::make_shared<common::BlockFlag>()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(
      common::buildRemoteBlock(ctx, m_block, content, true, [&ctx] { return common::canBeBlocked(ctx); }));
  QProperty<int>& count = ctx.stateGlobal().videoConnCount;
  // The notifier runs on later changes, and m_video keeps it registered; the line below it sets
  // the state for the count at the start.
  m_video = count.addNotifier([this, &count] { m_content->setEnabled(count.value() <= 0); });
  m_content->setEnabled(count.value() <= 0);
}

QWidget* scrolledColumn(QWidget* column) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(column);
  // The page's own background shows through (setWidget fills it).
  scroll->viewport()->setAutoFillBackground(false);
  // setWidget() turns this flag on, so it has to be cleared after that call.
  column->setAutoFillBackground(false);
  return scroll;
}

}  // namespace app::settings
