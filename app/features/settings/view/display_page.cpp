/*
 * Builds a settings card with two terminal check boxes and keeps it in step with the stored
 * options. build() reads both options and lays the card out anew; the constructor calls it once,
 * and both setters call it after their write has finished. A click goes from the box's callback
 * through m_scope to a setter coroutine. The page holds no copy of either switch.
 */
#include "features/settings/view/display_page.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/settings/model/settings_rules.h"
#include "features/settings/view/settings_card.h"
#include "kit/translate.h"

namespace app::settings {

DisplayPage::DisplayPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_holder(new QVBoxLayout), m_scope(ctx) {
  setObjectName(QStringLiteral("displayPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  m_holder->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_holder);
  column->addStretch(1);
  build();
}

void DisplayPage::build() {
  // takeAt() hands over the layout item but not its widget, so the two are freed apart. The widget
  // waits for deleteLater() because the box whose click led here may sit in the old card.
  while (QLayoutItem* item = m_holder->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  generated_bridge::VelmoranImpl& bind = m_ctx.bind();
  const bool disabled = bind.isDisableSettings();
  auto* card = new SettingsCard(m_ctx, common::translate(m_ctx, QStringLiteral("Other Default Options")));
  card->setObjectName(QStringLiteral("otherDefaultOptions"));

  const QString persistent = QString::fromLatin1(kTerminalPersistent);
  auto* keep = settingsCheckBox(
      m_ctx, common::translate(m_ctx, QStringLiteral("Keep terminal sessions on disconnect")),
      terminalPersistentOn(bind.mainGetUserDefaultOption(persistent)),
      terminalSwitchEditable(common::isOptionFixed(m_ctx, persistent), disabled), [this](bool on) {
        m_scope.start([this, on] { return setPersistent(on); }, "Settings", "keeping terminal sessions");
      });
  keep->setObjectName(persistent);
  card->addRow(keep);

  const QString clipboard = QString::fromLatin1(kTerminalClipboardWrite);
  // This switch is a local option, the one above a user default option, so the getter here has to
  // match the setter in setClipboardWrite().
  auto* copy = settingsCheckBox(
      m_ctx, common::translate(m_ctx, QStringLiteral("Allow terminal apps to copy to clipboard")),
      terminalClipboardOn(bind.mainGetLocalOption(clipboard)),
      terminalSwitchEditable(common::isOptionFixed(m_ctx, clipboard), disabled), [this](bool on) {
        m_scope.start([this, on] { return setClipboardWrite(on); }, "Settings", "terminal clipboard writes");
      });
  copy->setObjectName(clipboard);
  card->addRow(copy);
  m_holder->addWidget(card);
}

QCoro::Task<void> DisplayPage::setPersistent(bool on) {
  co_await m_ctx.bind().mainSetUserDefaultOption(QString::fromLatin1(kTerminalPersistent),
                                                 terminalPersistentValue(on, common::isCustomClient(m_ctx)));
  // Comes after the write, since build() reads the option back to set the box.
  build();
}

QCoro::Task<void> DisplayPage::setClipboardWrite(bool on) {
  co_await m_ctx.bind().mainSetLocalOption(QString::fromLatin1(kTerminalClipboardWrite),
                                           terminalClipboardValue(on));
  build();
}

}  // namespace app::settings
