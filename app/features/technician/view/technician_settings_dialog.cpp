/*
 * Builds the settings dialog as a column of tab buttons beside a stack of pages, and the header
 * button that opens it. A click on the button reads the signed-in account, works out whether the
 * Admin tab applies and starts the dialog as a task in the caller's scope. The dialog's content
 * owns one settings model, which the General page reads and writes and whose saving state also
 * holds back the OK button. The api client is shared with the pages that need it, so it lives as
 * long as any of them.
 */
#include "features/technician/view/technician_settings_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/technician_model.h"
#include "features/technician/model/technician_settings.h"
#include "features/technician/view/dialog_parts.h"
#include "features/technician/view/file_settings_page.h"
#include "features/technician/view/host_invites_view.h"
#include "features/technician/view/host_rollouts_dialog.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

// The content is fixed at this size and the dialog's maxWidth repeats the width, so the two change
// together. The tab list takes 150 of the 780, which leaves the pages at most 630.
constexpr int kSettingsWidth = 780;
constexpr int kSettingsHeight = 430;
constexpr int kTabListWidth = 150;

// Makes one row for each Mac key, then keeps the menus in step with the model through a single
// sync closure. The closures hold ctx and model by reference, so both must outlive any use of the
// page; SettingsContent meets this by owning the model and the page together.
QWidget* generalPage(WindowContext& ctx, TechnicianSettingsModel& model) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("settingsGeneral"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(plainLabel(QStringLiteral("General"), {}, 18, true));
  column->addWidget(plainLabel(QStringLiteral("Mac keyboard → Windows computer"), {}, 13, true));
  std::vector<std::pair<QString, QComboBox*>> menus;
  for (const MacKey& key : macKeys()) {
    auto* row = new QHBoxLayout;
    auto* label = plainLabel(key.label);
    label->setFixedWidth(140);
    row->addWidget(label);
    row->addWidget(plainLabel(QStringLiteral("→")));
    auto* menu = new QComboBox;
    menu->setObjectName(QStringLiteral("mac-key-") + key.code);
    // The label is what the user sees and the value travels as item data; both the save and the
    // lookup in sync go by the value, so labels can be reworded freely.
    for (const KeyTarget& t : keyTargets(key.code)) menu->addItem(t.label, t.value);
    menu->setMinimumWidth(180);
    themedChoice(ctx, menu);
    row->addWidget(menu);
    row->addStretch();
    column->addLayout(row);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so the
    // refresh in sync does not write the mapping back to the model. The key's code is copied
    // because the loop variable is gone by the time a choice is made.
    QObject::connect(menu, &QComboBox::activated, page, [&model, menu, code = key.code](int i) {
      model.setMapping(code, menu->itemData(i).toString());
    });
    menus.emplace_back(key.code, menu);
  }
  column->addWidget(
      plainLabel(QStringLiteral("Tap Command on its own to send the Windows key. Hold it with another "
                                "key or a click to use the mapping above.")));
  column->addWidget(plainLabel(
      QStringLiteral(
          "Fn keeps your Mac’s function-key behaviour. It does not switch the remote PC’s hardware Fn lock."),
      {}, 11));
  QLabel* error = errorText(ctx, QStringLiteral("settingsError"));
  column->addWidget(error);
  column->addStretch();
  // The list of menus is captured by copy, since the local one ends when this function returns
  // while the closure stays connected to the model.
  auto sync = [&ctx, &model, menus, error] {
    for (const auto& [code, menu] : menus) {
      // findData gives -1 for a value the menu does not offer, and index -1 leaves the menu with
      // nothing selected instead of showing a wrong target.
      menu->setCurrentIndex(menu->findData(model.mapping(code)));
      // Every menu is locked while a save runs, not just the one changed, so a second choice
      // cannot start in the middle of it.
      menu->setEnabled(!model.saving());
    }
    setErrorText(ctx, error, model.error());
  };
  QObject::connect(&model, &TechnicianSettingsModel::changed, page, sync);
  sync();
  return page;
}

// Opens the rollouts over the settings dialog; the page owns that wait.
class AdminPage : public QWidget {
 public:
  AdminPage(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api)
      : m_ctx(ctx), m_api(std::move(api)), m_scope(ctx) {
    setObjectName(QStringLiteral("settingsAdmin"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(plainLabel(QStringLiteral("Admin"), {}, 18, true));
    column->addWidget(
        plainLabel(QStringLiteral("Update Hosts across your fleet, by group, or individually. Updates "
                                  "run one at a time and continue with the remaining Hosts if one fails.")));
    auto* open = common::dialogButton(
        ctx, QStringLiteral("Update Hosts"),
        [this] { m_scope.start([this] { return rollouts(); }, "Settings", "showing the Host rollouts"); },
        {QStringLiteral("system_update_alt")});
    open->setObjectName(QStringLiteral("settingsUpdateHosts"));
    auto* row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
  }

 private:
  // Wraps the rollouts dialog in a task without a result, since the page has no use for the
  // dialog's answer. It runs in m_scope, which is a member, so the wait is tied to this page and
  // not to the button.
  QCoro::Task<void> rollouts() {
    QCoro::Task<std::optional<QVariant>> shown = showHostRollouts(m_ctx, m_api);
    co_await std::move(shown);
  }

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  models::CallScope m_scope;
};

// Owns the settings model and lays out the tabs and pages. The model is a member so that it is
// ready before the constructor body hands it to the General page.
class SettingsContent : public QWidget {
 public:
  SettingsContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, bool admin)
      : m_model(ctx) {
    setObjectName(QStringLiteral("settingsContent"));
    setFixedSize(kSettingsWidth, kSettingsHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QWidget;
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->setFixedWidth(kTabListWidth);
    auto* tabColumn = new QVBoxLayout(tabs);
    tabColumn->setContentsMargins(0, 0, 8, 0);
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("settingsPages"));
    auto* group = new QButtonGroup(this);
    // Adds a tab and its page in one step, using the page's index in the stack as the button's id.
    // That match is what lets a click drive the stack directly: General is 0, File 1, Invite Links
    // 2 and Admin, if present, 3.
    auto add = [&](const QString& label, const QString& iconName, QWidget* page) {
      auto* tab = new QPushButton(label);
      tab->setObjectName(QStringLiteral("settingsTab-") + label);
      tab->setCheckable(true);
      tab->setFlat(true);
      tab->setIcon(common::icon(iconName, ctx.theme().tokens().onSurface, 18));
      // The hover colour is written with its alpha, as plain name() would drop it and turn a
      // translucent tint solid. The colours and the icon are fixed when the tab is built.
      tab->setStyleSheet(
          QStringLiteral("QPushButton{text-align:left;padding:8px;border-radius:6px;border:none;"
                         "background:transparent;color:%2;}"
                         "QPushButton:checked{background:%1;}")
              .arg(ctx.theme().tokens().hoverColor.name(QColor::HexArgb),
                   ctx.theme().tokens().onSurface.name()));
      const int index = m_stack->addWidget(page);
      group->addButton(tab, index);
      tabColumn->addWidget(tab);
    };
    add(QStringLiteral("General"), QStringLiteral("keyboard"), generalPage(ctx, m_model));
    add(QStringLiteral("File"), QStringLiteral("folder"), new GlimmersteadFileSettings(ctx));
    add(QStringLiteral("Invite Links"), QStringLiteral("link"), new InviteHistory(ctx, api));
    // Added last, so leaving it out does not shift the index of another page.
    if (admin) add(QStringLiteral("Admin"), QStringLiteral("admin_panel_settings"), new AdminPage(ctx, api));
    tabColumn->addStretch();
    // Only marks the tab: setChecked does not emit idClicked, and none is needed because a stack
    // already shows the first page added to it.
    group->button(0)->setChecked(true);
    connect(group, &QButtonGroup::idClicked, m_stack, &QStackedWidget::setCurrentIndex);
    row->addWidget(tabs);
    row->addWidget(m_stack, 1);
  }
  TechnicianSettingsModel& model() { return m_model; }

 private:
  TechnicianSettingsModel m_model;
  QStackedWidget* m_stack;
};

}  // namespace

QCoro::Task<std::optional<QVariant>> showTechnicianSettings(WindowContext& ctx,
                                                            std::shared_ptr<models::GlimmersteadApi> api,
                                                            bool admin) {
  common::OverlayDialogManager::Options options;
  options.clickMaskDismiss = true;
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api), admin](const common::OverlayDialogManager::Close& close) {
        auto* content = new SettingsContent(ctx, api, admin);
        auto done = [close] { close(std::nullopt); };
        QPushButton* ok = common::dialogButton(ctx, QStringLiteral("OK"), done);
        ok->setObjectName(QStringLiteral("settingsOk"));
        // Holds the OK button while a save is under way and frees it at the next change after the
        // save ends. The button is the context object, so the connection goes when it does.
        QObject::connect(&content->model(), &TechnicianSettingsModel::changed, ok,
                         [ok, content] { ok->setEnabled(!content->model().saving()); });
        common::CustomAlertDialog::Options o;
        o.title = pcDialogTitle(QStringLiteral("Settings"));
        o.content = content;
        o.actions = {ok};
        o.maxWidth = kSettingsWidth;
        o.onCancel = done;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("settingsDialog"));
        fitDialogToContent(dialog, content);
        return dialog;
      },
      options);
}

// The button's closures keep the addresses of ctx, model and scope, so all three must outlive it.
QPushButton* technicianSettingsButton(WindowContext& ctx, TechnicianModel& model, models::CallScope& scope) {
  auto* b = new QPushButton;
  b->setObjectName(QStringLiteral("settingsButton"));
  b->setToolTip(QStringLiteral("Settings"));
  b->setProperty("kind", "outlined");
  b->setFixedSize(36, 36);
  TechnicianModel* m = &model;
  // Runs on model changes for the visibility and on theme changes for the icon, whose colour is
  // drawn into the image and would otherwise stay that of the old theme.
  auto sync = [&ctx, b, m] {
    b->setVisible(m->account().has_value());
    b->setIcon(common::icon(QStringLiteral("settings"), ctx.theme().tokens().outlinedButtonText, 18));
  };
  QObject::connect(m, &TechnicianModel::changed, b, sync);
  QObject::connect(&ctx.theme(), &common::MyTheme::changed, b, sync);
  sync();
  QObject::connect(b, &QPushButton::clicked, b, [&ctx, m, &scope] {
    // The account is read again at the click, and the dereference below depends on this test.
    if (!m->account()) return;
    // The match is exact and case-sensitive: "admin" adds the Admin tab, while "Admin" or another
    // role does not.
    const bool admin = jsonTextAt(*m->account(), "role") == QLatin1String("admin");
    // The client is taken at the moment of the click, and the dialog keeps that one even if the
    // model later changes to another.
    scope.start(
        [&ctx, api = m->client(), admin]() -> QCoro::Task<void> {
          // A lambda coroutine reads its captures from the lambda object, not from its own frame.
          // They are used here, before the first wait, so nothing after the co_await depends on
          // that object still being there.
          QCoro::Task<std::optional<QVariant>> shown = showTechnicianSettings(ctx, api, admin);
          co_await std::move(shown);
        },
        "Technician", "showing the settings");
  });
  return b;
}

}  // namespace app::technician
