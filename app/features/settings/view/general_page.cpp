/*
 * Lays out up to two cards of check boxes, each card in its own holder layout so that it can be
 * replaced without touching the other. Boxes read their state when a card is built; a click starts
 * a coroutine through m_scope that stores the new value and then builds the card again. The
 * shortcuts card stops there, while a change on the other card goes on to reload the windows and
 * open the general tab again. The push and pop callbacks come from the owner and serve only the
 * row that opens the shortcuts page.
 */
#include "features/settings/view/general_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/settings/model/settings_rules.h"
#include "features/settings/view/page_body.h"
#include "features/settings/view/settings_card.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/settings_tabs.h"
#include "session/window_positions.h"

namespace app::settings {

namespace {

// Empties a holder whose card may be rebuilt from one of its own boxes.
void clearHolder(QVBoxLayout* holder) {
  while (QLayoutItem* item = holder->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, so the old card is hidden now; otherwise it could still
      // be seen beside its replacement.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace

GeneralPage::GeneralPage(WindowContext& ctx, std::function<void(QWidget*)> push, std::function<void()> pop,
                         QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_push(std::move(push)), m_pop(std::move(pop)), m_scope(ctx) {
  setObjectName(QStringLiteral("generalPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (!ctx.bind().isIncomingOnly()) {
    // Created only on this branch. With incoming-only the pointer stays null, which is what
    // buildShortcutsCard() tests before it does anything.
    m_shortcutsHolder = new QVBoxLayout;
    m_shortcutsHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_shortcutsHolder);
    buildShortcutsCard();
  }
  m_otherHolder = new QVBoxLayout;
  m_otherHolder->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_otherHolder);
  buildOtherCard();
  column->addStretch(1);
}

void GeneralPage::buildShortcutsCard() {
  if (!m_shortcutsHolder) return;
  clearHolder(m_shortcutsHolder);
  using models::ShortcutModel;
  auto* card = new SettingsCard(m_ctx, common::translate(m_ctx, QStringLiteral("Keyboard shortcuts")));
  card->setObjectName(QStringLiteral("shortcutsCard"));
  // Read on every build: it sets the first box and also decides whether the pass-through and
  // configure rows exist at all.
  const bool enabled = ShortcutModel::isEnabled(m_ctx);
  auto* enable = settingsCheckBox(
      m_ctx, common::translate(m_ctx, QStringLiteral("Enable keyboard shortcuts in remote session")), enabled,
      true, [this](bool on) {
        m_scope.start(
            [this, on]() -> QCoro::Task<void> {
              co_await models::ShortcutModel::setEnabled(m_ctx, on);
              buildShortcutsCard();
            },
            "Settings", "enabling keyboard shortcuts");
      });
  enable->setObjectName(QStringLiteral("shortcutsEnabled"));
  card->addRow(enable);
  if (enabled) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* pass = settingsCheckBox(m_ctx, common::translate(m_ctx, QStringLiteral("Pass-through to remote")),
                                  ShortcutModel::isPassThrough(m_ctx), true, [this](bool on) {
                                    m_scope.start(
                                        [this, on]() -> QCoro::Task<void> {
                                          co_await models::ShortcutModel::setPassThrough(m_ctx, on);
                                          buildShortcutsCard();
                                        },
                                        "Settings", "keyboard pass-through");
                                  });
    pass->setObjectName(QStringLiteral("shortcutsPassThrough"));
    line->addWidget(pass);
    line->addWidget(common::infoTooltipIcon(m_ctx));
    line->addStretch(1);
    card->addRow(row);
    // The page is created on the click, not with the card, and gets m_pop as the action of its
    // back button.
    card->addRow(new common::ShortcutsConfigureRow(
        m_ctx, [this] { m_push(new common::DesktopKeyboardShortcutsPage(m_ctx, m_pop)); }));
  }
  m_shortcutsHolder->addWidget(card);
}

void GeneralPage::buildOtherCard() {
  clearHolder(m_otherHolder);
  auto* card = new SettingsCard(m_ctx, common::translate(m_ctx, QStringLiteral("Other")));
  card->setObjectName(QStringLiteral("otherCard"));
  // Adds one switch and returns its stored state, so that a caller can make a further row depend
  // on it. The option's key is also the box's object name.
  auto add = [&](const char* key, const QString& label) {
    const QString option = QString::fromLatin1(key);
    const bool on = common::mainGetLocalBoolOptionSync(m_ctx, option);
    auto* box =
        settingsCheckBox(m_ctx, common::translate(m_ctx, label), on, true, [this, option](bool value) {
          m_scope.start([this, option, value] { return writeOther(option, value); }, "Settings",
                        "a toolbar option");
        });
    box->setObjectName(option);
    card->addRow(box);
    return on;
  };
  add(kMultiEdgeDock, QStringLiteral("allow-remote-toolbar-docking-any-edge"));
  // The minimized toolbar's switch appears only while the main toolbar's one is on; writeOther()
  // rebuilds the card, so it comes and goes with a click.
  if (add(kMonitorSwitchMain, QStringLiteral("Show monitor switch button on the main toolbar")))
    add(kMonitorSwitchMin, QStringLiteral("Show on the minimized toolbar"));
  m_otherHolder->addWidget(card);
}

QCoro::Task<void> GeneralPage::writeOther(const QString& key, bool on) {
  // One click may stand for several options. They are written one after another, and the card is
  // rebuilt after the last.
  for (const OptionWrite& write : otherCardWrites(m_ctx, key, on))
    co_await m_ctx.bind().mainSetLocalOption(write.key, write.value);
  buildOtherCard();
  // Taken before the reload, which can destroy this page and the m_ctx member with it; the context
  // itself is not owned by the page.
  WindowContext& ctx = m_ctx;
  // The main window is rebuilt too, this page with it: its tab comes back.
  common::reloadAllWindows(ctx);
  models::openSettingsTab(ctx, SettingsTabKey::general);
}

}  // namespace app::settings
