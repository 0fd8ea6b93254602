/*
 * Builds the module management dialog and, with settingsOnly set, the nested dialog that edits the
 * cloud-backup settings. The content widget redraws itself from ModulesState: controls write to
 * the state or start its coroutines through run, and the state's change callback triggers the next
 * redraw. The DDNS panel is the exception, kept as one widget across redraws while its module's
 * revision stays the same. The close, cancel and back buttons and the state's own close callback
 * all go through finish, which closes the state before handing the dialog its result.
 */
#include "features/modules/view/modules_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/window_context.h"
#include "features/modules/model/ddns_state.h"
#include "features/modules/model/json_reads.h"
#include "features/modules/model/modules_state.h"
#include "features/modules/model/wrenfold_texts.h"
#include "features/modules/view/ddns_panel.h"
#include "features/modules/view/folder_picker_dialog.h"
#include "features/modules/view/view_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

#ifndef GLIM_TECHNICIAN_RESOURCES_ORIGIN
// Applies only when the build does not define the macro. A replacement must be a quoted literal,
// because QStringLiteral is applied to it, and the path added in overview() already starts with a
// slash.
#define GLIM_TECHNICIAN_RESOURCES_ORIGIN "https://tavrelsecurity.invalid"
#endif

namespace app::modules {

namespace {

// Above this width the modules appear as a side list, otherwise as a drop-down. Exactly 650 still
// counts as narrow.
constexpr int kWideContent = 650;
const QString kWrenfold = QStringLiteral("wrenfold");

// A push button styled as a link, so it keeps the normal clicked signal and can be disabled while
// work is running. It has no parent until a layout takes it.
QPushButton* textLink(const QString& text, const QString& name) {
  auto* link = new QPushButton(text);
  link->setObjectName(name);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(
      QStringLiteral("QPushButton{text-decoration:underline;border:none;text-align:left;padding:0;}"));
  return link;
}

class ModulesContent : public QWidget {
 public:
  using Close = common::OverlayDialogManager::Close;
  // Callbacks and nested dialogs are wired up first, then the widget is drawn once, and only then
  // is the state started, so whatever start() triggers finds everything in place.
  ModulesContent(WindowContext& ctx, const QString& title, const ModulesExchanges& ex, bool settingsOnly,
                 Close close)
      : m_ctx(ctx), m_title(title), m_close(std::move(close)), m_state(ctx.clock(), ex, settingsOnly) {
    setObjectName(QStringLiteral("modulesContent"));
    setMinimumWidth(360);
    setMaximumSize(1280, 900);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_state.setOnChanged([this] { rebuild(); });
    // A false result is passed as an invalid QVariant, which finish turns into "no result". The
    // awaiting code therefore sees either true or nothing.
    m_state.setOnClose([this](bool result) { finish(result ? QVariant(true) : QVariant()); });
    ModulesDialogs dialogs;
    dialogs.pickFolder = [this, &ctx]() { return pickRemoteFolder(ctx, m_state.exchanges().listFolders); };
    dialogs.openSettings = [this, &ctx]() {
      // The nested dialog works on a copy with three exchanges emptied. The code that uses them
      // tests for this: without requestHostUpdate the update link is disabled, and without
      // downloadBackup the table has no download buttons.
      ModulesExchanges nested = m_state.exchanges();
      nested.downloadBackup = {};
      nested.requestHostUpdate = {};
      nested.runDdnsStep = {};
      return showModulesDialog(ctx, m_title, nested, true);
    };
    m_state.setDialogs(std::move(dialogs));
    rebuild();
    m_state.start();
  }
  // finish may already have closed the state, so close() has to tolerate a second call.
  ~ModulesContent() override { m_state.close(); }

  // Closes the state before the dialog, because rebuild() checks isOpen() and must not redraw a
  // dialog that is going away. Callers pass {} for "no result", which arrives here as an invalid
  // QVariant and leaves as nullopt.
  void finish(const QVariant& result) {
    m_state.close();
    if (result.isValid())
      m_close(result);
    else
      m_close(std::nullopt);
  }
  ModulesState& state() { return m_state; }
  QSize sizeHint() const override { return {900, 640}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Must be updated before areaWidth() is called, which reads it to decide whether the module
    // list takes up room.
    m_wide = event->size().width() > kWideContent;
    // The panel's rows and columns follow its width: redrawn when one of them changes.
    const int area = areaWidth();
    // One bit for each layout decision, so dragging the window edge redraws only when a threshold
    // is crossed. At width 800 with the module list shown, the area is 800 - 180 - 40 = 580, which
    // sets bits 1, 2 and 8 and gives 11; at width 840 the area is 620 and the key becomes 15. The
    // limits 460, 600 and 500 are the ones used in overview() and backupTable(), so a change there
    // has to be made here too.
    const int key = int(m_wide) | int(area > 460) << 1 | int(area >= 600) << 2 | int(area >= 500) << 3;
    if (key != m_layoutKey) {
      m_layoutKey = key;
      rebuild();
    }
  }

 private:
  std::optional<QJsonObject> module() const { return m_state.current(); }
  // The cloud-backup panel's own width: the content less the module list and margins.
  int areaWidth() const { return width() - (m_wide && !m_state.settingsOnly() ? 180 : 0) - 40; }
  // False while no module is selected. buttonBar() relies on this when it tests isWrenfold()
  // before dereferencing its own copy of the module.
  bool isWrenfold() const { return module() && textOf(module()->value("id")) == kWrenfold; }

  // Throws away the widgets and builds the view again from the state. Anything the user would
  // notice losing has to be saved before the layout is cleared and put back afterwards.
  void rebuild() {
    if (!m_state.isOpen()) return;
    // Keep the typist's place and the scroll position across the redraw.
    QString focused;
    int cursor = 0;
    // The focused field is remembered by object name, since the widget itself will be replaced.
    // Editable fields therefore need names that are unique and stay the same between redraws.
    if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()); edit && isAncestorOf(edit)) {
      focused = edit->objectName();
      cursor = edit->cursorPosition();
    }
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    // The scroll position is worth restoring only if the same kind of view comes back. Entering
    // the settings or flipping the enabled switch starts the new view at the top.
    const bool sameView = m_lastEditing == m_state.editing() && m_lastEnabled == m_state.enabled();
    m_lastEditing = m_state.editing();
    m_lastEnabled = m_state.enabled();
    // Detached before the layout is cleared, so that the panel is not cleared along with the other
    // widgets.
    if (m_ddns) m_ddns->setParent(nullptr);
    clearLayout(m_root);
    // The old scroll area belonged to the cleared layout. contentArea() sets this again only when
    // it builds the cloud-backup panel.
    m_scroll = nullptr;

    // A download also counts as busy but gets no bar here.
    if (m_state.busy() && !m_state.downloading()) m_root->addWidget(thinBar(QStringLiteral("modulesBusy")));
    if (m_state.error())
      m_root->addWidget(errorLabel(m_ctx, *m_state.error(), QStringLiteral("modulesError")));
    const QList<QJsonObject> all = m_state.modules();
    // The drop-down stands in for the side list in a narrow window, and is left out when there are
    // fewer than two modules to choose between.
    if (!m_state.settingsOnly() && all.size() >= 2 && !m_wide) m_root->addWidget(moduleMenu(all));
    auto* main = new QHBoxLayout;
    if (m_wide && !m_state.settingsOnly()) {
      main->addWidget(moduleList(all));
      auto* line = new QFrame;
      line->setFrameShape(QFrame::VLine);
      main->addWidget(line);
    }
    // Has to run before the m_scroll and m_ddns checks below, as it may replace either of them.
    QWidget* area = contentArea();
    main->addWidget(area, 1);
    m_root->addLayout(main, 1);
    // Taken out of the layout above, the kept DDNS panel was hidden with it.
    if (area == m_ddns.data())
      area->show();
    else
      delete m_ddns.data();
    if (m_scroll && sameView) m_scroll->verticalScrollBar()->setValue(scrolled);
    m_root->addWidget(divider());
    // syncStatus() appends to m_root itself, so calling it here is what places its lines between
    // the divider and the buttons.
    if (isWrenfold() && m_state.enabled() && !m_state.editing()) syncStatus();
    m_root->addLayout(buttonBar());
    // If the new view has no field with that name, focus is simply not restored.
    if (!focused.isEmpty())
      if (auto* edit = findChild<QLineEdit*>(focused)) {
        edit->setFocus();
        edit->setCursorPosition(cursor);
      }
  }

  // Drop-down used in narrow windows. The list is captured by value, so an index always refers to
  // the entries that were put into this menu, even if the state has received a newer list since.
  QWidget* moduleMenu(const QList<QJsonObject>& all) {
    auto* menu = new QComboBox;
    menu->setObjectName(QStringLiteral("moduleMenu"));
    for (const QJsonObject& m : all) menu->addItem(textOf(m.value("name")), textOf(m.value("id")));
    // findData gives -1 when nothing is selected or the id is not in the list, and the menu then
    // keeps its default entry.
    const int at = menu->findData(m_state.selectedId().value_or(QString()));
    if (at >= 0) menu->setCurrentIndex(at);
    menu->setEnabled(!m_state.busy());
    // activated fires for user choices only, so the setCurrentIndex call above does not count as a
    // selection.
    connect(menu, &QComboBox::activated, this, [this, all](int index) { choose(all.value(index)); });
    return menu;
  }

  // Side list used in wide windows. Rows are added in the order of the captured list, which is
  // what lets a clicked row number serve as an index into it.
  QWidget* moduleList(const QList<QJsonObject>& all) {
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("moduleList"));
    list->setFixedWidth(160);
    list->setTextElideMode(Qt::ElideRight);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFrameShape(QFrame::NoFrame);
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListWidget{background:transparent;color:%1;}")
                            .arg(m_ctx.theme().tokens().onSurface.name()));
    const QIcon cloud = common::icon(QStringLiteral("cloud"), m_ctx.theme().tokens().onSurface, 18);
    for (const QJsonObject& m : all) {
      auto* item = new QListWidgetItem(cloud, textOf(m.value("name")), list);
      // Compared by id rather than by name or position, so the highlight follows the module when
      // the list order changes.
      if (m_state.selectedId() && textOf(m.value("id")) == *m_state.selectedId()) item->setSelected(true);
    }
    list->setEnabled(!m_state.busy());
    connect(list, &QListWidget::itemClicked, this,
            [this, list, all](QListWidgetItem* item) { choose(all.value(list->row(item))); });
    return list;
  }

  // Both selectors end up here. The empty check catches an index outside the list, for which
  // QList::value returns an empty object.
  void choose(const QJsonObject& m) {
    if (m_state.busy() || m.isEmpty()) return;
    m_state.select(m);
    rebuild();
  }

  // Gives a loading label while no module is selected, the kept DDNS panel for that module's id,
  // and otherwise a new scroll area around the cloud-backup panel. The caller compares the
  // returned pointer with m_ddns to decide whether that panel is still needed.
  QWidget* contentArea() {
    const auto m = module();
    if (!m) return plainLabel(QStringLiteral("Loading modules…"), QStringLiteral("modulesLoading"));
    if (textOf(m->value("id")) == ddnsModuleId()) return ddnsPanel(*m);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("wrenfoldScroll"));
    // Lets the panel take the width of the viewport, which matters because horizontal scrolling is
    // switched off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;}QScrollArea > QWidget > QWidget{background:transparent;}"));
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("wrenfoldPanel"));
    auto* column = new QVBoxLayout(panel);
    wrenfoldPanel(column, *m);
    column->addStretch(1);
    m_scroll->setWidget(panel);
    return m_scroll;
  }

  QWidget* ddnsPanel(const QJsonObject& m) {
    const QJsonValue revision = m.value("revision");
    // Reusing the panel keeps what it holds while unrelated state changes redraw the frame. A new
    // revision replaces it, and so does switching to another module and back, since rebuild()
    // deletes the panel when it is not the one shown.
    if (!m_ddns || m_ddnsRevision != revision) {
      delete m_ddns.data();
      m_ddns = new DdnsPanel(m_ctx, m, m_state.exchanges().runDdnsStep);
      m_ddnsRevision = revision;
    }
    return m_ddns.data();
  }

  // ---- the cloud-backup panel ----

  void wrenfoldPanel(QVBoxLayout* column, const QJsonObject& m) {
    // An unsupported system gets this one line and no header, switch or settings.
    if (isFalse(m.value("supported"))) {
      column->addWidget(plainLabel(QStringLiteral("Wrenfold is not available on this operating system."),
                                   QStringLiteral("wrenfoldUnsupported")));
      return;
    }
    auto* header = new QHBoxLayout;
    if (m_state.settingsOnly()) {
      auto* back = new QToolButton;
      back->setAutoRaise(true);
      back->setObjectName(QStringLiteral("wrenfoldBack"));
      back->setToolTip(QStringLiteral("Back to overview"));
      back->setIcon(common::icon(QStringLiteral("arrow_back"), m_ctx.theme().tokens().onSurface, 20));
      // Leaves without a result, just as Cancel does.
      connect(back, &QToolButton::clicked, this, [this] { finish({}); });
      header->addWidget(back);
    }
    header->addWidget(
        plainLabel(QStringLiteral("Wrenfold Cloud Backups"), QStringLiteral("wrenfoldTitle"), 17, true), 1);
    if (!m_state.settingsOnly()) {
      auto* enabled =
          new QCheckBox(m_state.enabled() ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
      enabled->setObjectName(QStringLiteral("wrenfoldEnabled"));
      enabled->setChecked(m_state.enabled());
      enabled->setEnabled(!m_state.busy());
      // Connected after setChecked, so drawing the box does not report a change to the state.
      connect(enabled, &QCheckBox::toggled, this, [this](bool on) { m_state.setEnabled(on); });
      header->addWidget(enabled);
      // Settings opens a separate dialog, so the button is left out when the feature is off or
      // this view is already the editor.
      if (m_state.enabled() && !m_state.editing()) {
        auto* settings = common::dialogButton(
            m_ctx, QStringLiteral("Settings"),
            [this] { m_state.run([this] { return m_state.openSettings(); }, "opening settings"); },
            {.isOutline = true});
        settings->setEnabled(!m_state.busy());
        header->addWidget(settings);
      }
    }
    column->addLayout(header);
    column->addWidget(divider());
    // Either version may be missing. With a host version of 0.3.1 and no minimum given, the text
    // reads "Host 0.3.1 is too old. Wrenfold requires version 0.3.9 or later."
    if (isFalse(m.value("compatible"))) {
      const QString version = textOf(m.value("hostVersion"));
      const QString minimum = textOf(m.value("minimumHostVersion"));
      column->addWidget(errorLabel(
          m_ctx,
          QStringLiteral("Host ") + (version.isEmpty() ? QStringLiteral("version unknown") : version) +
              QStringLiteral(" is too old. Wrenfold requires version ") +
              (minimum.isEmpty() ? QStringLiteral("0.3.9") : minimum) + QStringLiteral(" or later."),
          QStringLiteral("wrenfoldTooOld")));
    }
    // Any one of these three gaps is enough to offer an update, even when the version itself is
    // compatible and no error is shown.
    if (isFalse(m.value("compatible")) || isFalse(m.value("folderBrowsingSupported")) ||
        isFalse(m.value("interactiveSupported"))) {
      auto* update = textLink(QStringLiteral("Update Host"), QStringLiteral("wrenfoldUpdateHost"));
      // The nested settings dialog has this exchange emptied, so the link is visible there but
      // disabled.
      update->setEnabled(!m_state.busy() && bool(m_state.exchanges().requestHostUpdate));
      connect(update, &QPushButton::clicked, this,
              [this] { m_state.run([this] { return m_state.updateHost(); }, "updating the Host"); });
      column->addWidget(update);
    }
    // When switched off, the panel ends after the header and any version notice.
    if (!m_state.enabled()) return;
    if (m_state.editing())
      settingsForm(column, m);
    else
      overview(column, m);
  }

  // Returns a copy of the reported status. While editing, the results of a completed detection are
  // laid over it, so the form describes the folder just found. With 4 reported sets and a
  // detection count of 7, the form uses 7 and the overview still shows 4. A key the detection
  // lacks keeps its reported value.
  QJsonObject displayStatus(const QJsonObject& m) const {
    QJsonObject status = objectOf(m.value("status"));
    const auto& d = m_state.detection();
    if (m_state.editing() && d && textOf(d->value("phase")) == QLatin1String("complete")) {
      if (d->contains("count")) status.insert("localSets", d->value("count"));
      for (const char* key : {"localBytes", "backupVersion", "backupEdition"})
        if (d->contains(key)) status.insert(key, d->value(key));
    }
    return status;
  }
  // Folder facts come from the detection as soon as there is one, in whatever phase. That differs
  // from displayStatus(), which waits for completion and applies only while editing.
  QJsonObject source(const QJsonObject& status) const { return m_state.detection().value_or(status); }

  QLabel* colouredLine(const QString& text, bool attention, const QString& name) {
    QLabel* label = plainLabel(text, name, 14, true);
    // The colour is appended to the existing sheet, because setStyleSheet alone would discard the
    // font settings plainLabel may have put there.
    label->setStyleSheet(
        label->styleSheet() +
        QStringLiteral("color:%1;").arg((attention ? warningColour(m_ctx) : goodColour(m_ctx)).name()));
    return label;
  }

  // The read-only view. Folder findings come from src, which prefers a detection, while versions,
  // check times and local totals come from status.
  void overview(QVBoxLayout* column, const QJsonObject& m) {
    const QJsonObject status = displayStatus(m);
    const QJsonObject src = source(status);
    const FolderFlags flags = folderFlags(src);
    QFrame* statusCard = card(m_ctx, QStringLiteral("wrenfoldStatusCard"));
    auto* cardColumn = new QVBoxLayout(statusCard);
    auto* headline = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(
        common::iconPixmap(flags.attention() ? QStringLiteral("warning") : QStringLiteral("check_circle"),
                           flags.attention() ? warningColour(m_ctx) : goodColour(m_ctx), 22));
    headline->addWidget(icon);
    headline->addWidget(
        colouredLine(statusHeadline(flags, src), flags.attention(), QStringLiteral("wrenfoldHeadline")), 1);
    cardColumn->addLayout(headline);
    cardColumn->addWidget(
        plainLabel(discoveryText(m_state.detecting(), m_state.detectedFolders(),
                                 m_state.detection().value_or(QJsonObject()), src, m_state.nowMs()),
                   QStringLiteral("wrenfoldDiscovery")));
    // Offered only when the check itself worked but found no folder. The link leads to the
    // settings dialog, where the folder can be typed or browsed for.
    if (!flags.located && !flags.checkFailed) {
      auto* manual =
          textLink(QStringLiteral("Choose a backup folder manually"), QStringLiteral("wrenfoldManual"));
      manual->setEnabled(!m_state.busy());
      connect(manual, &QPushButton::clicked, this,
              [this] { m_state.run([this] { return m_state.openSettings(); }, "opening settings"); });
      cardColumn->addWidget(manual);
    }
    column->addWidget(statusCard);

    QFrame* checks = card(m_ctx, QStringLiteral("wrenfoldChecks"));
    auto* checkRow = new QGridLayout(checks);
    const bool wide = areaWidth() > 460;
    auto* version = metricBox(QStringLiteral("EntraPass"), entraPassMetric(status));
    version->setToolTip(QStringLiteral("Version read from the newest local backup."));
    // The array holds const pointers, so the cast below is needed to pass them to addWidget.
    const QWidget* items[] = {version, metricBox(QStringLiteral("Last check"), lastCheckText(status)),
                              metricBox(QStringLiteral("Next check"), nextCheck(status))};
    // When wide, the index becomes the column and all three boxes share row 0; otherwise it
    // becomes the row and they stack in column 0.
    for (int i = 0; i < 3; ++i)
      checkRow->addWidget(const_cast<QWidget*>(items[i]), wide ? 0 : i, wide ? i : 0);
    column->addWidget(checks);

    // Shown only when the edition is known to be SE. The settings form is more lenient and also
    // shows its start options for an unknown edition.
    if (editionOf(status) == QLatin1String("SE")) {
      QFrame* se = card(m_ctx, QStringLiteral("wrenfoldAutoStart"));
      auto* seColumn = new QVBoxLayout(se);
      seColumn->addWidget(metricBox(QStringLiteral("EntraPass SE automatic start"),
                                    automaticStartText(m_state.autoStartEntraPass(), status)));
      seColumn->addWidget(plainLabel(
          QStringLiteral("Workstation startup is separate from backup and cloud sync status."), {}, 12));
      column->addWidget(se);
    }

    auto* counts = new QGridLayout;
    const QList<QJsonObject> verified = verifiedSets(m);
    // A missing localSets shows a dash, so "not reported" is not mistaken for a count of zero. The
    // cloud count covers verified sets only.
    const std::pair<QString, QString> metrics[] = {
        {QStringLiteral("Local backups"),
         status.contains("localSets") ? displayText(status.value("localSets")) : QStringLiteral("—")},
        {QStringLiteral("Local storage"), wrenfoldSize(status.value("localBytes"))},
        {QStringLiteral("Cloud backups"), QString::number(verified.size())},
        {QStringLiteral("Cloud storage"), wrenfoldSize(cloudBytes(m))},
    };
    const bool four = areaWidth() >= 600;
    // With room for four, the boxes form one row. Otherwise i / 2 and i % 2 give two rows of two,
    // so box 3 lands in row 1, column 1.
    for (int i = 0; i < 4; ++i) {
      QFrame* box = card(m_ctx, QStringLiteral("wrenfoldMetric%1").arg(i));
      auto* boxColumn = new QVBoxLayout(box);
      boxColumn->addWidget(metricBox(metrics[i].first, metrics[i].second));
      counts->addWidget(box, four ? 0 : i / 2, four ? i : i % 2);
    }
    column->addLayout(counts);
    if (isTrue(status.value("stale")))
      column->addWidget(
          plainLabel(QStringLiteral("Host status is out of date."), QStringLiteral("wrenfoldStale")));
    column->addWidget(sectionTitle(QStringLiteral("Cloud backups")));
    backupTable(column, m);
    auto* downloads =
        textLink(QStringLiteral("Kantech EntraPass Downloads"), QStringLiteral("wrenfoldDownloads"));
    // Opens in the system's default browser, not inside the dialog.
    connect(downloads, &QPushButton::clicked, this, [] {
      QDesktopServices::openUrl(QUrl(QStringLiteral(GLIM_TECHNICIAN_RESOURCES_ORIGIN) +
                                     QStringLiteral("/technician-resources/#kantech-entrapass-downloads")));
    });
    column->addWidget(downloads);
  }

  QWidget* metricBox(const QString& label, const QString& value) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(4, 4, 4, 4);
    v->addWidget(plainLabel(label, {}, 11));
    QLabel* shown = plainLabel(value, {}, 15, true);
    // The label doubles as part of the object name, so rewording a label also changes the name by
    // which its value can be looked up.
    shown->setObjectName(QStringLiteral("metric:") + label);
    v->addWidget(shown);
    return box;
  }

  // The order of the tests matters. A running sync outranks any stored time, and stale activity
  // means the stored time cannot be relied on. Only then is nextCheckAt shown, and only if it lies
  // strictly after the observation time and no check is due; a missing or past time falls through
  // to the last line.
  QString nextCheck(const QJsonObject& status) const {
    if (m_state.syncing() || m_state.activityActive()) return QStringLiteral("After current sync");
    if (m_state.activityStale()) return QStringLiteral("Waiting for Host update");
    const auto next = number(status.value("nextCheckAt"));
    if (next && *next > m_state.observationTime() && !m_state.checkDue()) return wrenfoldStamp(*next);
    return QStringLiteral("Waiting for Host check");
  }

  // Lays out one row for each set, in the order sortedSets() gives. With no sets, a single line
  // with an icon replaces the whole table, headings included.
  void backupTable(QVBoxLayout* column, const QJsonObject& m) {
    const QList<QJsonObject> sets = sortedSets(m);
    if (sets.isEmpty()) {
      auto* row = new QHBoxLayout;
      auto* icon = new QLabel;
      icon->setPixmap(common::iconPixmap(QStringLiteral("cloud"), m_ctx.theme().tokens().hintColor, 20));
      row->addWidget(icon);
      row->addWidget(
          plainLabel(QStringLiteral("No offsite backups recorded yet."), QStringLiteral("wrenfoldNoSets")),
          1);
      column->addLayout(row);
      return;
    }
    // In a narrow panel the status column shrinks to its icon and loses its heading. The text
    // stays available as the tooltip.
    const bool narrow = areaWidth() < 500;
    auto* table = new QGridLayout;
    table->setObjectName(QStringLiteral("wrenfoldSets"));
    table->addWidget(plainLabel(QStringLiteral("Backup"), {}, 12, true), 0, 0);
    table->addWidget(plainLabel(QStringLiteral("Size"), {}, 12, true), 0, 1);
    if (!narrow) table->addWidget(plainLabel(QStringLiteral("Status"), {}, 12, true), 0, 2);
    // Row 0 holds the headings.
    int r = 1;
    for (const QJsonObject& set : sets) {
      auto* name = new QWidget;
      auto* nameColumn = new QVBoxLayout(name);
      nameColumn->setContentsMargins(0, 2, 0, 2);
      nameColumn->addWidget(plainLabel(displayText(set.value("set_name")), QStringLiteral("setName")));
      nameColumn->addWidget(plainLabel(versionLine(set), {}, 11));
      table->addWidget(name, r, 0);
      QLabel* size = plainLabel(wrenfoldSize(set.value("bytes")));
      size->setFixedWidth(76);
      table->addWidget(size, r, 1);
      const bool verified = textOf(set.value("state")) == QLatin1String("verified");
      auto* state = new QWidget;
      state->setFixedWidth(narrow ? 28 : 100);
      auto* stateRow = new QHBoxLayout(state);
      stateRow->setContentsMargins(0, 0, 0, 0);
      auto* icon = new QLabel;
      icon->setPixmap(
          common::iconPixmap(verified ? QStringLiteral("check_circle") : QStringLiteral("pending"),
                             verified ? goodColour(m_ctx) : m_ctx.theme().tokens().hintColor, 18));
      stateRow->addWidget(icon);
      // States other than verified are shown with the text the module data supplies.
      const QString stateText = verified ? QStringLiteral("Verified") : displayText(set.value("state"));
      if (!narrow) stateRow->addWidget(plainLabel(stateText, {}, 12), 1);
      state->setToolTip(stateText);
      table->addWidget(state, r, 2);
      // Rows that are not verified, and dialogs without a download exchange, leave the fourth
      // column empty.
      if (m_state.exchanges().downloadBackup && verified) {
        auto* download = new QToolButton;
        download->setAutoRaise(true);
        download->setObjectName(QStringLiteral("downloadSet"));
        download->setToolTip(QStringLiteral("Download ZIP"));
        download->setIcon(common::icon(QStringLiteral("download"), m_ctx.theme().tokens().onSurface, 18));
        download->setFixedWidth(40);
        download->setEnabled(!m_state.busy());
        // The set is captured by value, because the loop's list is gone by the time the button is
        // clicked.
        connect(download, &QToolButton::clicked, this, [this, set] {
          m_state.run([this, set] { return m_state.download(set); }, "downloading a backup");
        });
        table->addWidget(download, r, 3);
      }
      ++r;
    }
    // The other columns hold fixed-width widgets, so spare width goes to the backup name.
    table->setColumnStretch(0, 1);
    column->addLayout(table);
  }

  // The editable view. Each control is filled from the state and writes edits straight back to it,
  // so a redraw in the middle of typing loses nothing. Saving is done by the button bar, not here.
  void settingsForm(QVBoxLayout* column, const QJsonObject& m) {
    const QJsonObject status = displayStatus(m);
    const QJsonObject src = source(status);
    const FolderFlags flags = folderFlags(src);
    column->addWidget(sectionTitle(QStringLiteral("Local Backups Location")));
    auto* autoRow = new QHBoxLayout;
    auto* autoDetect = new QCheckBox(QStringLiteral("Auto-detect backups folder"));
    autoDetect->setObjectName(QStringLiteral("wrenfoldAutoDetect"));
    autoDetect->setChecked(m_state.autoDetectFolder());
    autoDetect->setEnabled(!m_state.busy());
    connect(autoDetect, &QCheckBox::toggled, this, [this](bool on) { m_state.setAutoDetectFolder(on); });
    autoRow->addWidget(autoDetect, 1);
    // This button is held back by a running detection rather than by the general busy flag.
    if (isTrue(m.value("interactiveSupported"))) {
      auto* retry = common::dialogButton(
          m_ctx, QStringLiteral("Retry detection"),
          [this] { m_state.run([this] { return m_state.detect(); }, "detecting the backup folder"); },
          {.isOutline = true});
      retry->setEnabled(!m_state.detecting());
      autoRow->addWidget(retry);
    }
    column->addLayout(autoRow);
    const QStringList found = m_state.detectedFolders();
    column->addWidget(colouredLine(
        detectionLine(m_state.detecting(), flags, found, m_state.detection().value_or(QJsonObject())),
        folderFlags(src).attention(), QStringLiteral("wrenfoldDetection")));
    // Several candidates can be listed here, and choosing one is a coroutine on the state, so the
    // buttons are disabled during other work or a new detection.
    if (!found.isEmpty()) {
      column->addWidget(plainLabel(QStringLiteral("Choose the folder Wrenfold should back up:")));
      for (const QString& path : found) {
        auto* choice = new QPushButton;
        choice->setObjectName(QStringLiteral("foundFolder"));
        choice->setIcon(common::icon(QStringLiteral("folder"), m_ctx.theme().tokens().onSurface, 18));
        // Dereferencing the detection depends on detectedFolders() being empty whenever there is
        // no detection. The newline puts the summary on a second line under the path.
        choice->setText(path + QLatin1Char('\n') + folderSummary(*m_state.detection(), path));
        const auto& t = m_ctx.theme().tokens();
        choice->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:6px;background:%1;color:%2;"
                                             "border:1px solid %3;border-radius:8px;}")
                                  .arg(t.cardColor.name(), t.onSurface.name(), t.dialogBorder.name()));
        choice->setEnabled(!m_state.busy() && !m_state.detecting());
        connect(choice, &QPushButton::clicked, this, [this, path] {
          m_state.run([this, path] { return m_state.chooseDetectedFolder(path); }, "choosing a folder");
        });
        column->addWidget(choice);
      }
    }
    column->addWidget(plainLabel(QStringLiteral("Backup folder"), {}, 12));
    auto* folderRow = new QHBoxLayout;
    auto* folder = new QLineEdit(m_state.folderField);
    folder->setObjectName(QStringLiteral("wrenfoldFolder"));
    // With auto-detection on, the field can be read but not typed into. If it is empty, the
    // placeholder shows the folder the Host reports, or says that none has been detected yet.
    folder->setReadOnly(m_state.autoDetectFolder());
    folder->setEnabled(!m_state.busy());
    const QString hostFolder = textOf(src.value("folder"));
    folder->setPlaceholderText(m_state.autoDetectFolder()
                                   ? (hostFolder.isEmpty() ? QStringLiteral("Not detected yet") : hostFolder)
                                   : QStringLiteral("Enter EntraPass backup folder"));
    // textEdited fires only for the user's typing, so text set by the program is not sent back to
    // the state as an edit.
    connect(folder, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setFolderText(text); });
    folderRow->addWidget(folder, 1);
    auto* browse = common::dialogButton(
        m_ctx, QStringLiteral("Browse"),
        [this] { m_state.run([this] { return m_state.browseFolder(); }, "browsing folders"); },
        {.isOutline = true});
    browse->setEnabled(!m_state.busy() && !isFalse(m.value("folderBrowsingSupported")));
    folderRow->addWidget(browse);
    column->addLayout(folderRow);

    column->addWidget(divider());
    column->addWidget(sectionTitle(QStringLiteral("Backup retention")));
    auto* policies = new QHBoxLayout;
    // The first string of each pair is a key and the second is the visible label. The key also
    // becomes part of the object names, so only the label can be reworded freely.
    for (const auto& [policy, label] :
         {std::pair{"localPolicy", "Local"}, std::pair{"remotePolicy", "Cloud"}}) {
      QFrame* box = card(m_ctx, QStringLiteral("retention_%1").arg(policy));
      auto* grid = new QGridLayout(box);
      grid->addWidget(plainLabel(QString::fromLatin1(label), {}, 13, true), 0, 0, 1, 2);
      int row = 1;
      for (const char* period : {"daily", "weekly", "monthly"}) {
        // Gives keys such as "localPolicy.daily". They must match the ones the state uses, as the
        // same key both reads and writes the field.
        const QString key = QStringLiteral("%1.%2").arg(policy, period);
        QString name = QString::fromLatin1(period);
        name[0] = name[0].toUpper();
        grid->addWidget(plainLabel(name, {}, 12), row, 0);
        auto* field = new QLineEdit(m_state.retentionField(key));
        field->setObjectName(QStringLiteral("retention:") + key);
        field->setEnabled(!m_state.busy());
        field->setFixedWidth(76);
        // retentionField returns a reference, so the typed text is stored as it stands, with no
        // number parsing at this point.
        connect(field, &QLineEdit::textEdited, this,
                [this, key](const QString& text) { m_state.retentionField(key) = text; });
        // The row number moves on only after the field is placed, which keeps the label and its
        // field on the same line.
        grid->addWidget(field, row++, 1);
      }
      policies->addWidget(box);
    }
    column->addLayout(policies);
    // The note appears unless deletion is explicitly reported as enabled, so missing information
    // is treated as preview.
    if (!isTrue(m.value("deletionEnabled")))
      column->addWidget(plainLabel(QStringLiteral("Preview only — deletion is disabled."),
                                   QStringLiteral("wrenfoldPreview")));

    const QStringList serials = serialNumbers(status);
    column->addWidget(divider());
    // Singular only for exactly one number. An empty list gets the plural heading with "Not
    // reported" below it.
    column->addWidget(sectionTitle(serials.size() == 1
                                       ? QStringLiteral("Kantech registration serial number")
                                       : QStringLiteral("Kantech registration serial numbers")));
    QLabel* serialText =
        plainLabel(serials.isEmpty() ? QStringLiteral("Not reported") : serials.join(QLatin1Char('\n')),
                   QStringLiteral("wrenfoldSerials"));
    serialText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(serialText);
    column->addWidget(
        plainLabel(QStringLiteral("SerialNumber values reported by the installed Kantech software. Multiple "
                                  "component registrations may be present."),
                   {}, 12));
    const QString edition = editionOf(status);
    // Hidden only for the two editions named here. An unknown edition still gets the options, so
    // they can be set before any backup has been read.
    if (edition != QLatin1String("CE") && edition != QLatin1String("GE")) {
      column->addWidget(divider());
      column->addWidget(sectionTitle(QStringLiteral("EntraPass SE automatic start")));
      auto* start = new QCheckBox(QStringLiteral("Start the EntraPass SE workstation if it is not running"));
      start->setObjectName(QStringLiteral("wrenfoldAutoStartSwitch"));
      start->setChecked(m_state.autoStartEntraPass());
      start->setEnabled(!m_state.busy());
      connect(start, &QCheckBox::toggled, this, [this](bool on) { m_state.setAutoStartEntraPass(on); });
      column->addWidget(start);
      auto* interval = new QHBoxLayout;
      interval->addWidget(plainLabel(QStringLiteral("Check interval")));
      // Kept as text in the state, like the retention fields, so a half-typed number survives a
      // redraw.
      auto* minutes = new QLineEdit(m_state.processCheckField);
      minutes->setObjectName(QStringLiteral("wrenfoldCheckInterval"));
      minutes->setFixedWidth(76);
      minutes->setEnabled(!m_state.busy());
      connect(minutes, &QLineEdit::textEdited, this,
              [this](const QString& text) { m_state.processCheckField = text; });
      interval->addWidget(minutes);
      interval->addWidget(plainLabel(QStringLiteral("minutes")));
      interval->addStretch(1);
      column->addLayout(interval);
    }
  }

  // ---- the frame's bottom ----

  void syncStatus() {
    // Gathers the state's progress into a SyncView, from which the status line and the byte line
    // are both worded. Everything goes directly into m_root, so the order of calls here is the
    // order on screen.
    const auto progress = m_state.displayedProgress();
    SyncView view;
    view.progress = progress;
    view.showingStaleActivity = m_state.showingActivity() && m_state.activityStale();
    view.inspectingLocalBackup = m_state.inspectingLocalBackup();
    if (m_state.showSyncProgress())
      m_root->addWidget(thinBar(QStringLiteral("syncBar"), m_state.syncFraction()));
    m_root->addWidget(plainLabel(QStringLiteral("Sync status: ") + syncText(view, m_state.backupStatus()),
                                 QStringLiteral("syncStatus")));
    // The byte line needs both a text to show and a visible bar. Without the bar it is dropped
    // even if byte counts exist.
    if (const auto bytes = byteText(view); bytes && m_state.showSyncProgress())
      m_root->addWidget(plainLabel(*bytes, QStringLiteral("syncBytes"), 12));
    // While a new sync runs, the stored phase can still be the error of the last one. This line
    // tells the user that the failure is the earlier one.
    if ((m_state.syncing() || m_state.activityActive()) &&
        textOf(m_state.backupStatus().value("phase")) == QLatin1String("error"))
      m_root->addWidget(plainLabel(QStringLiteral("Previous sync failed. A new sync is running."),
                                   QStringLiteral("syncPreviousFailed")));
  }

  // Runs on every redraw, so which buttons exist and which are enabled always follows the current
  // state.
  QHBoxLayout* buttonBar() {
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    const bool busy = m_state.busy();
    if (m_state.settingsOnly()) {
      auto* cancel =
          common::dialogButton(m_ctx, QStringLiteral("Cancel"), [this] { finish({}); }, {.isOutline = true});
      cancel->setEnabled(!busy);
      bar->addWidget(cancel);
    }
    auto* refresh =
        common::dialogButton(m_ctx, QStringLiteral("Refresh status"),
                             [this] { m_state.run([this] { return m_state.refreshStatus(); }, "reloading"); },
                             {.isOutline = true});
    refresh->setEnabled(!busy);
    bar->addWidget(refresh);
    const auto m = module();
    // The module is dereferenced last, after isWrenfold() has established that there is one.
    if (isWrenfold() && m_state.enabled() && !m_state.editing() && isTrue(m->value("interactiveSupported"))) {
      // Either source counts as running: a sync this state is carrying out, or activity it has
      // been told about. The button then stays in place, disabled, with its text changed.
      const bool running = m_state.syncing() || m_state.activityActive();
      auto* sync =
          common::dialogButton(m_ctx, running ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"),
                               [this] { m_state.run([this] { return m_state.syncNow(); }, "syncing"); });
      sync->setObjectName(QStringLiteral("syncNow"));
      sync->setEnabled(!busy && !running);
      bar->addWidget(sync);
    }
    // Outside the editor, Save appears only while the switch differs from the stored value.
    // Unticking an enabled module brings it up, and ticking it again removes it.
    if (isWrenfold() && (m_state.editing() || m_state.enabled() != m_state.storedEnabled())) {
      auto* save = common::dialogButton(m_ctx, QStringLiteral("Save configuration"), [this] {
        m_state.run([this] { return m_state.save(); }, "saving settings");
      });
      save->setObjectName(QStringLiteral("saveConfiguration"));
      // A Host that is too old blocks saving an enabled configuration, but the feature can still
      // be switched off and saved.
      save->setEnabled(!busy && !(m_state.enabled() && isFalse(m->value("compatible"))));
      bar->addWidget(save);
    }
    return bar;
  }

  WindowContext& m_ctx;
  QString m_title;
  Close m_close;
  QVBoxLayout* m_root = nullptr;
  // Null unless the cloud-backup panel is the one on screen.
  QScrollArea* m_scroll = nullptr;
  // A guarded pointer, because the panel can be destroyed through its parent and must then read as
  // null.
  QPointer<DdnsPanel> m_ddns;
  QJsonValue m_ddnsRevision;
  bool m_wide = true;
  // No real key is negative, so the first resize event always triggers a redraw.
  int m_layoutKey = -1;
  bool m_lastEditing = false;
  bool m_lastEnabled = false;
  // Declared last, so it is destroyed before the members its callbacks reach through this.
  ModulesState m_state;
};

}  // namespace

QCoro::Task<bool> showModulesDialog(WindowContext& ctx, const QString& title,
                                    const ModulesExchanges& exchanges, bool settingsOnly) {
  // The parameters are references, and the settings opener passes a local object that is gone once
  // this coroutine first suspends. These copies keep the title and exchanges valid for the
  // builder.
  const QString name = title;
  const ModulesExchanges ex = exchanges;
  // The settings variant is opened with backDismiss off, so it is left through its own buttons or
  // the dialog's cancel handler.
  auto shown = ctx.dialogManager().show(
      [&ctx, name, ex, settingsOnly](const common::OverlayDialogManager::Close& close) {
        auto* content = new ModulesContent(ctx, name, ex, settingsOnly, close);
        auto* closeButton = new QToolButton;
        closeButton->setAutoRaise(true);
        closeButton->setObjectName(QStringLiteral("modulesClose"));
        closeButton->setToolTip(QStringLiteral("Close"));
        closeButton->setIcon(common::icon(QStringLiteral("close"), ctx.theme().tokens().onSurface, 20));
        // Goes through finish, not the dialog directly, so the state is closed first. The
        // connection ends when content is destroyed.
        QObject::connect(closeButton, &QToolButton::clicked, content, [content] { content->finish({}); });
        auto* titleRow = new QWidget;
        auto* row = new QHBoxLayout(titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(
            plainLabel(QStringLiteral("Manage Modules - ") + name, QStringLiteral("modulesTitle"), 18, true),
            1);
        row->addWidget(closeButton);
        common::CustomAlertDialog::Options o;
        o.title = titleRow;
        o.content = content;
        o.maxWidth = 1280;
        o.onCancel = [content] { content->finish({}); };
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(settingsOnly ? QStringLiteral("modulesSettingsDialog")
                                           : QStringLiteral("modulesDialog"));
        // As wide as the window allows, up to the frame's own limit.
        const QWidget* host = ctx.dialogManager().overlayHost();
        // The 64 pixels are left free around the dialog. A host 1400 wide gives 1336, clamped to
        // 1000; one 400 wide gives 336, raised to 360. With no host, 960 is used.
        const int room = host ? host->width() - 64 : 960;
        dialog->setMinimumWidth(std::clamp(room, 360, 1000));
        // Same idea for the height, with 200 pixels kept back: a host 900 high gives 700, and one
        // 450 high gives 250, raised to 300.
        content->setMinimumHeight(std::clamp(host ? host->height() - 200 : 640, 300, 700));
        return dialog;
      },
      {.backDismiss = !settingsOnly});
  const auto result = co_await std::move(shown);
  // A dialog that was dismissed has no result and counts as false.
  co_return result && result->toBool();
}

}  // namespace app::modules
