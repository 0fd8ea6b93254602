/*
 * Builds the dialog in which a technician picks Hosts, starts an update rollout and follows its
 * results. Clicks call HostRolloutsModel, its `changed` signal runs `sync()`, and `sync()` writes
 * the model's state back into the widgets, so the model decides what is on screen. The Stop and
 * Start buttons sit in the dialog's action row, outside the content widget; they are handed over
 * with `setButtons()` before the model is opened. The question before a start is a second dialog,
 * given to the model as a callback.
 */
#include "features/technician/view/host_rollouts_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/host_rollouts.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::technician {

namespace {

constexpr int kRolloutsWidth = 860;
constexpr int kRolloutsHeight = 520;

// "Start updates" answers true; Cancel and dismissing answer nothing.
QCoro::Task<bool> askToStart(WindowContext& ctx, const QString& title, const QString& text) {
  // The builder captures title and text by copy: the parameters are references, and the caller's
  // strings may be gone once this coroutine has suspended. `ctx` stays a reference and must
  // outlive the question.
  QCoro::Task<std::optional<QVariant>> asking =
      ctx.dialogManager().show([&ctx, title, text](const common::OverlayDialogManager::Close& close) {
        // Shared by the Cancel button and by dismissal, so both leave the task with an empty
        // optional.
        auto cancel = [close] { close(std::nullopt); };
        common::CustomAlertDialog::Options o;
        o.title = pcDialogTitle(title);
        o.content = plainLabel(text, QStringLiteral("rolloutQuestion"));
        QPushButton* no = common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true});
        no->setObjectName(QStringLiteral("rolloutQuestionCancel"));
        QPushButton* yes =
            common::dialogButton(ctx, QStringLiteral("Start updates"), [close] { close(QVariant(true)); });
        yes->setObjectName(QStringLiteral("rolloutQuestionStart"));
        o.actions = {no, yes};
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("rolloutQuestionDialog"));
        return dialog;
      });
  const std::optional<QVariant> answer = co_await std::move(asking);
  // An empty optional gives false without reading a value; only the QVariant(true) from "Start
  // updates" gives true.
  co_return answer && answer->toBool();
}

// Status texts are matched exactly; an empty or unknown one falls through to the `schedule` icon,
// so a new status still gets a row with an icon.
QString itemIcon(const QString& status) {
  if (status == QLatin1String("completed")) return QStringLiteral("check_circle");
  if (status == QLatin1String("failed")) return QStringLiteral("cancel");
  if (status == QLatin1String("updating")) return QStringLiteral("sync");
  return QStringLiteral("schedule");
}

// The dialog's body: a row of tabs above two stacked pages, with the model as a member. Everything
// that changes at run time is set in `sync()`; the constructor only builds widgets and connects
// them.
class RolloutsContent : public QWidget {
 public:
  // The callback lets the model await the user's answer without knowing about dialogs. No `sync()`
  // runs here, so the texts and visibility are settled by the first `setButtons()`.
  RolloutsContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api)
      : m_ctx(ctx), m_model(ctx, std::move(api), [&ctx](const QString& title, const QString& text) {
          return askToStart(ctx, title, text);
        }) {
    setObjectName(QStringLiteral("rolloutsContent"));
    // Found by tests; it goes with this widget's own members.
    m_model.setParent(this);
    // Both pages share one fixed size, so a switch between them or a longer list does not resize
    // the content.
    setFixedSize(kRolloutsWidth, kRolloutsHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(plainLabel(
        QStringLiteral("One Host at a time. Continues after a failed Host; skips offline or busy Hosts.")));
    auto* nav = new QHBoxLayout;
    m_chooseTab = common::dialogButton(ctx, QStringLiteral("Choose Hosts"),
                                       [this] { m_model.showResults(false); }, {{}, true});
    m_chooseTab->setObjectName(QStringLiteral("rolloutsChoose"));
    m_resultsTab = common::dialogButton(ctx, QStringLiteral("Latest results"),
                                        [this] { m_model.showResults(true); }, {{}, true});
    m_resultsTab->setObjectName(QStringLiteral("rolloutsResults"));
    m_refresh = common::dialogButton(ctx, QString(), [this] { m_model.refresh(); },
                                     {QStringLiteral("refresh"), true});
    m_refresh->setObjectName(QStringLiteral("rolloutsRefresh"));
    m_refresh->setToolTip(QStringLiteral("Refresh Hosts"));
    nav->addWidget(m_chooseTab);
    nav->addWidget(m_resultsTab);
    nav->addStretch();
    nav->addWidget(m_refresh);
    column->addLayout(nav);
    m_error = errorText(ctx, QStringLiteral("rolloutsError"));
    column->addWidget(m_error);
    m_bar = thinBar(QStringLiteral("rolloutsLoading"));
    column->addWidget(m_bar);
    m_views = new QStackedWidget;
    // The order matters: `sync()` picks the pages by number, 0 for the chooser and 1 for the
    // results.
    m_views->addWidget(chooser());
    m_views->addWidget(results());
    column->addWidget(m_views, 1);
    connect(&m_model, &HostRolloutsModel::changed, this, [this] { sync(); });
  }

  HostRolloutsModel& model() { return m_model; }
  // Call it with both buttons at once: `sync()` tests only `m_stop` before it uses `m_start` as
  // well. The call ends with a sync, so the buttons have the right text and state before the
  // dialog is returned.
  void setButtons(QPushButton* stop, QPushButton* start) {
    m_stop = stop;
    m_start = start;
    sync();
  }

 private:
  // Builds page 0. The labels start empty and the buttons keep their default state until
  // `syncChooser()` fills them in.
  QWidget* chooser() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QHBoxLayout;
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("rolloutsFilter"));
    m_filter->setToolTip(QStringLiteral("Filter by group"));
    m_filter->setMaximumWidth(260);
    themedChoice(m_ctx, m_filter);
    // `activated` comes only from a choice by the user, so the `setCurrentIndex()` in
    // `syncChooser()` does not come back here as a new filter. The entry's data is the group id,
    // empty for "All groups".
    connect(m_filter, &QComboBox::activated, this,
            [this](int i) { m_model.setFilter(m_filter->itemData(i).toString()); });
    m_all = common::dialogButton(m_ctx, QStringLiteral("Select all eligible"),
                                 [this] { m_model.selectAllEligible(); }, {{}, true});
    m_all->setObjectName(QStringLiteral("rolloutsSelectAll"));
    m_group = common::dialogButton(m_ctx, QStringLiteral("Select group"), [this] { m_model.selectGroup(); },
                                   {{}, true});
    m_group->setObjectName(QStringLiteral("rolloutsSelectGroup"));
    auto* clear =
        common::dialogButton(m_ctx, QStringLiteral("Clear"), [this] { m_model.clear(); }, {{}, true});
    clear->setObjectName(QStringLiteral("rolloutsClear"));
    tools->addWidget(plainLabel(QStringLiteral("Filter by group"), {}, 12));
    tools->addWidget(m_filter);
    tools->addWidget(m_all);
    tools->addWidget(m_group);
    tools->addWidget(clear);
    tools->addStretch();
    column->addLayout(tools);
    m_count = plainLabel({}, QStringLiteral("rolloutsCount"));
    m_runningNote = plainLabel(
        QStringLiteral("A rollout is running. Open Latest results to follow it or stop remaining updates."),
        QStringLiteral("rolloutsRunningNote"));
    column->addWidget(m_count);
    column->addWidget(m_runningNote);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("rolloutsList"));
    // Lets the view measure one row and use that size for the rest, which matters with hundreds of
    // Hosts. It relies on the rows being equally high: each has two lines of text.
    m_list->setUniformItemSizes(true);
    themedList(m_ctx, m_list);
    // `itemChanged` also fires when code sets a text, a flag or a tick, so `m_filling` separates
    // the user's clicks from a refill. The row is identified by the id in its UserRole, not by its
    // position, which can change between reads.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
      if (m_filling) return;
      m_model.setTicked(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
      // A tick the model refused goes back.
      sync();
    });
    column->addWidget(m_list, 1);
    m_none = plainLabel(QStringLiteral("No Hosts in this list."), QStringLiteral("rolloutsNone"));
    column->addWidget(m_none);
    return w;
  }

  // Builds page 1. Its rows wrap and may differ in height because they end in a message of unknown
  // length, so uniform sizes are not set here.
  QWidget* results() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    m_status = plainLabel({}, QStringLiteral("rolloutsStatus"), 14, true);
    m_message = plainLabel({}, QStringLiteral("rolloutsMessage"));
    m_counts = plainLabel({}, QStringLiteral("rolloutsCounts"));
    m_items = new QListWidget;
    m_items->setObjectName(QStringLiteral("rolloutsItems"));
    m_items->setWordWrap(true);
    themedList(m_ctx, m_items);
    for (QWidget* x : std::initializer_list<QWidget*>{m_status, m_message, m_counts}) column->addWidget(x);
    column->addWidget(m_items, 1);
    return w;
  }

 public:
  // Writes the whole screen from the model and keeps no history, so it may be called at any time
  // and repeatedly. It runs on `changed`, after each tick and once from `setButtons()`.
  void sync() {
    const RolloutState& s = m_model.state();
    const bool running = m_model.running();
    const bool results = m_model.resultsShown();
    m_resultsTab->setVisible(s.rollout.has_value());
    m_refresh->setEnabled(!m_model.busy());
    setErrorText(m_ctx, m_error, m_model.error());
    // The bar stands for the first read only: it goes once something has been read or an error is
    // there. Later reads show only in the disabled refresh button.
    m_bar->setVisible(!m_model.hasRead() && !m_model.error());
    m_views->setCurrentIndex(results ? 1 : 0);
    // Only the page on show is filled. The other one keeps its older contents until a sync finds
    // it in front.
    if (results)
      syncResults(s);
    else
      syncChooser(s, running);
    // The buttons are still null until `setButtons()`, and a `changed` before that must not touch
    // them.
    if (m_stop) {
      m_stop->setVisible(running);
      m_stop->setEnabled(m_model.stopEnabled());
      const int n = int(m_model.selection().size());
      // Stop shows on both pages while a rollout runs; Start shows only on the chooser with none
      // running. With three Hosts selected its text begins "Update 3", and `hostsWord()` supplies
      // the noun for that number.
      m_start->setVisible(!running && !results);
      m_start->setText(QStringLiteral("Update %1 %2").arg(n).arg(hostsWord(n)));
      m_start->setEnabled(m_model.startEnabled());
    }
  }

 private:
  // Without a rollout the fields are read from an empty object, so one path serves both cases and
  // only the status line differs.
  void syncResults(const RolloutState& s) {
    const QJsonObject r = s.rollout.value_or(QJsonObject());
    m_status->setText(s.rollout ? QStringLiteral("Rollout: ") + jsonTextAt(r, "status")
                                : QStringLiteral("No rollout"));
    m_message->setText(jsonTextAt(r, "message"));
    m_counts->setText(rolloutCounts(r));
    // The rows are made anew at each sync, unlike the chooser's, which are reused.
    m_items->clear();
    const QColor text = m_ctx.theme().tokens().onSurface;
    for (const QJsonObject& item : jsonRows(r.value(QLatin1String("items")))) {
      const QString status = jsonTextAt(item, "status");
      // A missing version shows as a dash: an item from 1.2 without one reads "1.2 → —" in its
      // second line.
      const QString version = jsonOptionalText(item, "version").value_or(QStringLiteral("—"));
      auto* row =
          new QListWidgetItem(jsonTextAt(item, "name") + QStringLiteral(" · ") + status + QLatin1Char('\n') +
                              jsonTextAt(item, "fromVersion") + QStringLiteral(" → ") + version +
                              QStringLiteral(" · ") + jsonTextAt(item, "message"));
      QColor color = text;
      // The theme's text colour is the default; only the two final states replace it, failure with
      // the theme's own error colour.
      if (status == QLatin1String("completed")) color = QColor(0x2e, 0x7d, 0x32);
      if (status == QLatin1String("failed")) color = m_ctx.theme().tokens().error;
      row->setIcon(common::icon(itemIcon(status), color, 20));
      if (status == QLatin1String("completed"))
        row->setData(Qt::AccessibleTextRole, QStringLiteral("Update succeeded"));
      if (status == QLatin1String("failed"))
        row->setData(Qt::AccessibleTextRole, QStringLiteral("Update failed"));
      m_items->addItem(row);
    }
  }

  // Refreshes page 0: first the filter, then the buttons and counts, then the rows. The ids begin
  // with an empty one for "All groups", so groups a and b give the three ids "", a and b.
  void syncChooser(const RolloutState& s, bool running) {
    // The filter's entries change only with the groups.
    QStringList ids{QString()};
    for (const RolloutGroup& g : s.groups) ids << g.id;
    // `m_filterIds` starts with no entries while `ids` has at least the empty one, so the first
    // sync fills the box even when there are no groups.
    if (ids != m_filterIds) {
      m_filterIds = ids;
      m_filter->clear();
      m_filter->addItem(QStringLiteral("All groups"), QString());
      for (const RolloutGroup& g : s.groups)
        m_filter->addItem(m_filter->fontMetrics().elidedText(g.name, Qt::ElideRight, 220), g.id);
    }
    // `findData()` gives -1 for an id that is not in the box; the maximum turns that into 0, "All
    // groups", instead of leaving the box blank.
    m_filter->setCurrentIndex(std::max(0, m_filter->findData(m_model.filter())));
    const bool choosing = m_model.choosing();
    m_all->setEnabled(choosing);
    // "Select group" needs a group, so it stays disabled under "All groups", whose id is empty.
    m_group->setEnabled(choosing && !m_model.filter().isEmpty());
    m_count->setText(QStringLiteral("%1 selected · %2 eligible · up to 500 per rollout")
                         .arg(m_model.selection().size())
                         .arg(s.eligibleCount));
    m_runningNote->setVisible(running);
    const QList<QJsonObject> visible = m_model.visible();
    // Must be set around the whole fill: each text, flag or tick written there can emit
    // `itemChanged`, and the handler would send half-filled rows to the model and start another
    // sync inside this one.
    m_filling = true;
    fillRolloutChooser(m_list, visible, QSet<QString>(m_model.selection().begin(), m_model.selection().end()),
                       choosing);
    m_filling = false;
    m_none->setVisible(visible.isEmpty());
  }

  WindowContext& m_ctx;
  // Destroyed as a member before the QWidget base deletes its children. Its own destructor takes
  // it off the child list, so the parent set in the constructor does not delete it a second time.
  HostRolloutsModel m_model;
  QPushButton* m_chooseTab;
  QPushButton* m_resultsTab;
  QPushButton* m_refresh;
  QLabel* m_error;
  QProgressBar* m_bar;
  QStackedWidget* m_views;
  QComboBox* m_filter = nullptr;
  // The ids the filter box was last filled from, compared at each sync to decide whether to refill
  // it.
  QStringList m_filterIds;
  QPushButton* m_all = nullptr;
  QPushButton* m_group = nullptr;
  QLabel* m_count = nullptr;
  QLabel* m_runningNote = nullptr;
  QListWidget* m_list = nullptr;
  QLabel* m_none = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_message = nullptr;
  QLabel* m_counts = nullptr;
  QListWidget* m_items = nullptr;
  // Null until `setButtons()`; both are made by `showHostRollouts()` and shown in the dialog's
  // action row.
  QPushButton* m_stop = nullptr;
  QPushButton* m_start = nullptr;
  // True while code writes the rows, so that `itemChanged` is taken as a user's tick only when
  // false.
  bool m_filling = false;
};

}  // namespace

// Makes row i show visible[i], overwriting its id, text, flags and tick. If 40 rows meet 40
// computers the items stay; if one computer drops out, all are removed and 39 blank ones are made.
// The caller must hold off its own `itemChanged` handling meanwhile.
void fillRolloutChooser(QListWidget* list, const QList<QJsonObject>& visible, const QSet<QString>& selected,
                        bool choosing) {
  // Painting is held back until all rows are written, so a long list repaints once; it must be
  // turned on again before returning.
  list->setUpdatesEnabled(false);
  if (list->count() != visible.size()) {
    list->clear();
    for (int i = 0; i < visible.size(); ++i) list->addItem(new QListWidgetItem);
  }
  for (int i = 0; i < visible.size(); ++i) {
    const QJsonObject& d = visible[i];
    QListWidgetItem* item = list->item(i);
    const QString id = jsonTextAt(d, "id");
    // Only a JSON true counts: a missing field, a number or the text "true" leaves the row
    // ineligible.
    const bool eligible = d.value(QLatin1String("eligible")) == QJsonValue(true);
    item->setData(Qt::UserRole, id);
    item->setText(jsonTextAt(d, "name") + QStringLiteral(" · ") + jsonTextAt(d, "computerName") +
                  QLatin1Char('\n') + jsonTextAt(d, "installedVersion") + QStringLiteral(" → ") +
                  jsonOptionalText(jsonObjectAt(d, "available"), "version").value_or(QStringLiteral("—")) +
                  QStringLiteral(" · ") + jsonTextAt(d, "reason"));
    // These replace the item's default flags, so a row can be ticked but not selected. Without
    // ItemIsEnabled it is greyed and its box does not react, which covers both ineligible Hosts
    // and times when no choice is allowed.
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    if (eligible && choosing) flags |= Qt::ItemIsEnabled;
    // Setting the same flags still tells the view: only changes are set.
    if (item->flags() != flags) item->setFlags(flags);
    // Written for unticked rows too, because an item without a check state shows no box. A tick
    // stays visible on a row that is disabled.
    item->setCheckState(selected.contains(id) ? Qt::Checked : Qt::Unchecked);
  }
  list->setUpdatesEnabled(true);
}

// The builder owns a share of `api` and holds `ctx` by reference, so `ctx` must outlive the
// dialog. Both ways out wired here, "Close" and dismissal, complete the task with nothing; neither
// tells the model to stop a rollout.
QCoro::Task<std::optional<QVariant>> showHostRollouts(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api) {
  return ctx.dialogManager().show([&ctx,
                                   api = std::move(api)](const common::OverlayDialogManager::Close& close) {
    auto* content = new RolloutsContent(ctx, api);
    auto done = [close] { close(std::nullopt); };
    QPushButton* closeButton = common::dialogButton(ctx, QStringLiteral("Close"), done, {{}, true});
    closeButton->setObjectName(QStringLiteral("rolloutsClose"));
    QPushButton* stop = common::dialogButton(ctx, QStringLiteral("Stop remaining updates"),
                                             [content] { content->model().stop(); }, {{}, true});
    stop->setObjectName(QStringLiteral("rolloutsStop"));
    // The label is only a start value; the sync in `setButtons()` replaces it with the real
    // number.
    QPushButton* start =
        common::dialogButton(ctx, QStringLiteral("Update 0 Hosts"), [content] { content->model().start(); });
    start->setObjectName(QStringLiteral("rolloutsStart"));
    common::CustomAlertDialog::Options o;
    o.title = pcDialogTitle(QStringLiteral("Update Hosts"));
    o.content = content;
    o.actions = {closeButton, stop, start};
    o.maxWidth = kRolloutsWidth;
    o.onCancel = done;
    auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
    dialog->setObjectName(QStringLiteral("rolloutsDialog"));
    fitDialogToContent(dialog, content);
    // The buttons go in before the model opens, so whatever `open()` reports finds them in place.
    content->setButtons(stop, start);
    content->model().open();
    return dialog;
  });
}

}  // namespace app::technician
