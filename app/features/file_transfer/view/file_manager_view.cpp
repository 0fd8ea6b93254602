/*
 * Builds one side of the file transfer window, local or remote, and turns mouse, key and button
 * input into calls on the FileController it is given. Directory contents, history and options live
 * in the controller: its signals make the pane rebuild its rows and breadcrumbs, while a notifier
 * on the shared selection repaints rows and updates buttons. The table model keeps just the
 * filtered rows and asks the selection about each cell it draws, so selecting a file changes no
 * model data. Work that may wait runs as coroutines started through m_scope. Row numbers hold
 * until the next rebuild, so later steps carry entries or paths instead.
 */
#include "features/file_transfer/view/file_manager_view.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/path_util.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/file_controller.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/selected_items.h"
#include "features/file_transfer/view/file_dialogs.h"
#include "kit/assets.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/window_positions.h"

namespace app::views {

using models::EntryPtr;
using models::LocationStatus;

namespace {

// Shared by the delegate's size hint and by the vertical header's default and minimum section
// sizes. They must agree, or the rows would no longer have the height the delegate asks for.
constexpr int kPaneRowHeight = 30;

// Plain text format stops Qt from detecting markup, so a computer name such as "<b>x</b>" appears
// as typed. The label has no parent here; the layout that receives it gives it one.
QLabel* paneLabel(const QString& text, int pixelSize, bool bold = false) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

// The image is drawn first to supply the shape. SourceIn then keeps the fill colour just where the
// image left alpha, so the icon's own colours give way to the theme colour and its surroundings
// stay transparent. Reversing the two draws would lose the shape.
QPixmap tinted(const QImage& image, const QColor& color, double opacity, int size) {
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setOpacity(opacity);
  p.drawImage(QRect(0, 0, size, size), image);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), color);
  return out;
}

}  // namespace

// Qt guesses whether a tooltip is rich text, so a file name holding tags could be rendered as
// markup. Escaping the name inside an explicit paragraph shows it literally, and white-space:pre
// keeps runs of spaces and stops wrapping.
QString plainToolTip(const QString& text) {
  // Wrapping an empty string would give a non-empty paragraph, and Qt would then show a blank
  // tooltip instead of none.
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// ---- the rows --------------------------------------------------------------------

class EntryRows : public QAbstractTableModel {
 public:
  // The context and the selection are held by reference, so both must outlive the model.
  EntryRows(WindowContext& ctx, models::SelectedItems& selection, QObject* parent)
      : QAbstractTableModel(parent), m_ctx(ctx), m_selection(selection) {}

  // Replaces the whole list under a model reset, which makes every earlier QModelIndex invalid.
  // The list is taken by value and moved in, so a caller's own copy is unaffected.
  void setRows(QList<EntryPtr> rows) {
    beginResetModel();
    m_entries = std::move(rows);
    endResetModel();
  }
  const QList<EntryPtr>& entries() const { return m_entries; }
  // Selected state is computed in data(), so the view must be told to ask again. One signal covers
  // the whole table: with five rows it spans (0,0) to (4,2). An empty table is skipped because
  // there is no valid last row to name.
  void selectionChanged() {
    if (!m_entries.isEmpty()) emit dataChanged(index(0, 0), index(int(m_entries.size()) - 1, 2));
  }
  // Stores what headerData needs for the sort arrow and announces it. It doesn't reorder rows;
  // they must arrive through setRows already in the matching order.
  void setHeader(models::SortBy sortBy, bool ascending) {
    m_sortBy = sortBy;
    m_ascending = ascending;
    emit headerDataChanged(Qt::Horizontal, 0, 2);
  }
  // Row that the open context menu belongs to, empty when there is none. It is a row number, not
  // an entry, so it has to be reset before the rows change or the border would move to another
  // file.
  std::optional<int> contextTarget;

  // A table has no child rows, so a valid parent gets zero here and in columnCount. Qt's item
  // model rules expect this of flat models.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(m_entries.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return {};
    // Position in this array is the column number. The same order is assumed by cellText and by
    // onHeaderClicked, so moving a column means changing all three.
    static const models::SortBy kColumns[] = {models::SortBy::name, models::SortBy::modified,
                                              models::SortBy::size};
    if (role == Qt::DisplayRole) {
      QString label = common::translate(m_ctx, models::displayText(kColumns[section]));
      // The arrow is added to the sorted column alone: up for ascending, down for descending.
      if (kColumns[section] == m_sortBy) label += m_ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
      return label;
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // Views may ask with an invalid or outdated index, and the row is used to index the list right
    // below.
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    const models::Entry& e = *m_entries[index.row()];
    // Membership is looked up afresh for each role of each cell, so there is no selected flag in
    // the model that could go stale.
    const bool selected = m_selection.items.value().contains(m_entries[index.row()]);
    const common::ThemeTokens& t = m_ctx.theme().tokens();
    const QString text = cellText(e, index.column());
    switch (role) {
      case Qt::DisplayRole:
        // Only the displayed name passes through nonBreaking. The tooltip uses the unchanged text,
        // as do the size and date columns.
        return index.column() == 0 ? common::nonBreaking(text) : text;
      case Qt::ToolTipRole:
        return plainToolTip(text);
      case Qt::DecorationRole:
        if (index.column() != 0) return {};
        // Drives are tested before directories, so a drive gets its disk icon whatever isDirectory
        // says. Unlike the folder and document icons, its tint doesn't change with selection.
        if (e.isDrive()) return tinted(common::iconHardDrive(m_ctx), t.onSurface, 0.7, 18);
        return common::iconPixmap(e.isDirectory() ? QStringLiteral("folder") : QStringLiteral("description"),
                                  selected ? QColor(Qt::white) : t.hintColor, 18);
      case Qt::BackgroundRole:
        return selected ? t.primary : t.cardColor;
      case Qt::ForegroundRole: {
        if (index.column() == 0) return selected ? QColor(Qt::white) : t.onSurface;
        // An alpha of 178 out of 255 is about 70 percent, so date and size stay fainter than the
        // white name on a selected row.
        QColor c = selected ? QColor(255, 255, 255, 178) : QColor(Qt::gray);
        return c;
      }
      case Qt::FontRole: {
        // An empty value lets the name column use the view's own font; the date and size columns
        // get smaller ones of 12 and 10 pixels.
        if (index.column() == 0) return {};
        QFont font = QApplication::font();
        font.setPixelSize(index.column() == 1 ? 12 : 10);
        return font;
      }
      default:
        return {};
    }
  }

  // Gives the raw text of a cell for both display and tooltip. Column 2 falls to the default
  // branch, where folders and drives return an empty string, which in turn gives them no size
  // tooltip.
  static QString cellText(const models::Entry& e, int column) {
    switch (column) {
      case 0:
        return e.name;
      case 1:
        return modifiedText(e);
      default:
        return e.isDirectory() || e.isDrive() ? QString() : common::readableFileSize(double(e.size));
    }
  }

 private:
  WindowContext& m_ctx;
  models::SelectedItems& m_selection;
  QList<EntryPtr> m_entries;
  models::SortBy m_sortBy = models::SortBy::name;
  bool m_ascending = true;
};

namespace {

// The context-menu target's row has a border in the selection colour.
class EntryRowDelegate : public QStyledItemDelegate {
 public:
  // The delegate needs the model itself, beyond the index it is handed, to read contextTarget
  // while painting.
  EntryRowDelegate(WindowContext& ctx, EntryRows& rows, QObject* parent)
      : QStyledItemDelegate(parent), m_ctx(ctx), m_rows(rows) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The row colour comes from the model and is filled over the full cell before the base class
    // draws icon and text on top.
    painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
    QStyleOptionViewItem o = option;
    // Selection here belongs to the controller, not to Qt's selection model. Clearing these state
    // bits keeps the style from adding its own highlight or focus frame over the model's colours.
    o.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    o.textElideMode = Qt::ElideRight;
    QStyledItemDelegate::paint(painter, o, index);
    // An empty optional equals no row number, so nothing is drawn without a menu. Each cell adds
    // its own top and bottom edge, while the left edge belongs to column 0 and the right one to
    // column 2, which together form a single frame around the row.
    if (m_rows.contextTarget == index.row()) {
      painter->save();
      painter->setPen(QPen(m_ctx.theme().tokens().primary, 1));
      painter->drawLine(option.rect.topLeft(), option.rect.topRight());
      painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
      if (index.column() == 0) painter->drawLine(option.rect.topLeft(), option.rect.bottomLeft());
      if (index.column() == 2) painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
      painter->restore();
    }
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kPaneRowHeight};
  }

 private:
  WindowContext& m_ctx;
  EntryRows& m_rows;
};

}  // namespace

// ---- the list's input --------------------------------------------------------------

void EntryListView::mousePressEvent(QMouseEvent* event) {
  // rowAt gives -1 for a point below the last row; the callbacks below are then skipped. The left
  // and right buttons are not passed to QTableView, so its own press handling doesn't run for
  // them.
  const int row = rowAt(event->position().toPoint().y());
  if (event->button() == Qt::LeftButton) {
    if (row >= 0 && onPrimaryClick) onPrimaryClick(row, event->modifiers());
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    // Remembered until the release, which opens the menu. Its presence also tells the release that
    // the press began in this list.
    m_secondaryPress = event->globalPosition().toPoint();
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

// The row is taken from where the button is let go, but the menu opens where it was pressed. A
// right release without a stored press calls nothing. The stored point is cleared before the
// callback runs, so one press can open at most one menu.
void EntryListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && m_secondaryPress) {
    const int row = rowAt(event->position().toPoint().y());
    const QPoint at = *m_secondaryPress;
    m_secondaryPress.reset();
    if (row >= 0 && onSecondaryClick) onSecondaryClick(row, at);
    event->accept();
    return;
  }
  event->accept();
}

// Qt sends this event in place of the second press. Without forwarding it, clickRow would see just
// one click of the pair and its double click test could not succeed.
void EntryListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is judged like any other click.
  mousePressEvent(event);
}

// The first printable character goes to type-to-find; keys without printable text, such as the
// arrows, go on to QTableView. Typing "r" thus reaches onCharacter, while Page Down still scrolls.
void EntryListView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).isPrint() && onCharacter) {
    onCharacter(text.at(0));
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void EntryListView::enterEvent(QEnterEvent* event) {
  // Typing goes to the pane under the pointer.
  setFocus(Qt::MouseFocusReason);
  QTableView::enterEvent(event);
}

// ---- the pane --------------------------------------------------------------------------

FileManagerView::FileManagerView(WindowContext& ctx, models::FileController& controller, models::FFI& session,
                                 common::OverlayDialogManager& dialogs, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_controller(controller), m_session(&session), m_dialogs(dialogs) {
  setObjectName(controller.isLocal ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
  // Half a second is the fallback if the bridge throws; the failure is logged and the pane is
  // still built.
  int64_t interval = 500;
  try {
    interval = ctx.bind().getDoubleClickTime();
  } catch (const std::exception& e) {
    qCDebug(lcFileTransfer).noquote() << "get_double_click_time failed: " + QString::fromUtf8(e.what());
  }
  // Clicks are timed here instead of by Qt, because clickRow also needs to compare which entry was
  // hit. It takes milliseconds since the epoch, the same clock clickRow passes later.
  m_doubleClick = std::make_unique<DoubleClickChecker>(QDateTime::currentMSecsSinceEpoch(), interval);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  column->addWidget(buildIdentityRow());
  column->addSpacing(7);
  column->addWidget(buildNavigationRow());
  column->addWidget(buildActionRow());

  m_list = new EntryListView;
  m_list->setObjectName(QStringLiteral("entryList"));
  m_rows = new EntryRows(ctx, controller.selectedItems(), this);
  m_list->setModel(m_rows);
  m_list->setItemDelegate(new EntryRowDelegate(ctx, *m_rows, m_list));
  // Qt's own selection is switched off; the controller's selected items are the single source, and
  // the delegate paints them.
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setShowGrid(false);
  m_list->setWordWrap(false);
  m_list->setTextElideMode(Qt::ElideRight);
  m_list->setFocusPolicy(Qt::StrongFocus);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->verticalHeader()->hide();
  // Fixed sections with equal default and minimum height keep every row at kPaneRowHeight and stop
  // the user from resizing rows.
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_list->verticalHeader()->setDefaultSectionSize(kPaneRowHeight);
  m_list->verticalHeader()->setMinimumSectionSize(kPaneRowHeight);
  QHeaderView* header = m_list->horizontalHeader();
  header->setFixedHeight(25);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  connect(header, &QHeaderView::sectionClicked, this, [this](int c) { onHeaderClicked(c); });
  // This signal fires for user drags and for resizeSection calls alike, so m_applyingWidths
  // filters out the pane's own changes. Section 2 is ignored because it stretches to fill what is
  // left. Widening section 0 from 200 to 212 becomes dragDivider(0, 12).
  connect(header, &QHeaderView::sectionResized, this, [this](int section, int oldSize, int newSize) {
    if (m_applyingWidths || section > 1) return;
    dragDivider(section, double(newSize - oldSize));
  });
  m_list->onPrimaryClick = [this](int row, Qt::KeyboardModifiers modifiers) { clickRow(row, modifiers); };
  m_list->onSecondaryClick = [this](int row, QPoint at) { openContextMenu(row, at); };
  m_list->onCharacter = [this](QChar c) { onCharacter(c); };
  column->addWidget(m_list, 1);

  // A new directory replaces rows and crumbs. The text field follows just in path mode; in search
  // mode it holds the search text, which must stay, since rebuildRows keeps filtering by it.
  connect(&controller, &models::FileController::directoryChanged, this, [this] {
    rebuildRows();
    rebuildCrumbs();
    if (m_locationStatus == LocationStatus::pathLocation)
      m_locationField->setText(m_controller.directory().path);
    breadCrumbScrollToEnd();
  });
  connect(&controller, &models::FileController::optionsChanged, this, [this] { rebuildCrumbs(); });
  connect(&controller, &models::FileController::historyChanged, this, [this] { updateButtons(); });
  // Runs refreshSelection on changes to the selected items, which is why the click and key
  // handlers change the selection without repainting anything themselves.
  m_selectionNotifier = controller.selectedItems().items.addNotifier([this] { refreshSelection(); });
  if (auto* model = session.ffiModel.get())
    connect(model, &models::FfiModel::changed, this, [this] { updateNameLine(); });

  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { applyLook(); });
  // These first calls fill the widgets built above and read members such as m_rows and
  // m_searchButton, so they must follow all the build steps. The platform lookup starts last and
  // swaps the spinner for an image when its answer comes.
  applyLook();
  rebuildRows();
  rebuildCrumbs();
  updateNameLine();
  m_scope.start([this] { return readPlatform(); }, "FileManagerView", "session_get_platform");
}

FileManagerView::~FileManagerView() {
  // Child widgets are destroyed in the QWidget base destructor, after this class's members are
  // gone. Losing focus there can still emit focusChanged, and the handler reads those members, so
  // it is cut off first.
  disconnect(m_focusWatch);
}

bool FileManagerView::isLocal() const {
  return m_controller.isLocal;
}

QString FileManagerView::words(const char* text) const {
  return common::translate(m_ctx, QString::fromUtf8(text));
}

// Makes a flat tool button without a parent; the layout it joins adopts it. An empty tooltip or an
// empty action is allowed and simply not set. The tooltip argument is a translation key, not final
// text.
QAbstractButton* FileManagerView::iconButton(const QString& name, const QString& icon, const QString& tooltip,
                                             std::function<void()> action) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  // Kept so that applyLook can draw the same icon again in the new colour after a theme change.
  button->setProperty("iconName", icon);
  button->setIcon(common::icon(icon, m_ctx.theme().tokens().onSurface, 20));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  if (!tooltip.isEmpty()) button->setToolTip(words(tooltip.toUtf8().constData()));
  if (action) connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
  return button;
}

// ---- identity row ----------------------------------------------------------------------

QWidget* FileManagerView::buildIdentityRow() {
  auto* row = new QWidget;
  row->setFixedHeight(70);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  m_platformBadge = new QLabel;
  m_platformBadge->setObjectName(QStringLiteral("platformBadge"));
  m_platformBadge->setFixedSize(50, 50);
  m_platformBadge->setAlignment(Qt::AlignCenter);
  auto* badgeLayout = new QVBoxLayout(m_platformBadge);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  // The spinner sits in the badge's own layout, from which readPlatform later removes it.
  badgeLayout->addWidget(new common::CircularProgressIndicator(Qt::white, 24, 3), 0, Qt::AlignCenter);
  layout->addWidget(m_platformBadge);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch();
  auto* side = paneLabel(words(isLocal() ? "Local Computer" : "Remote Computer"), 17, true);
  side->setObjectName(QStringLiteral("sideLabel"));
  texts->addWidget(side);
  m_nameLine = paneLabel({}, 17, true);
  m_nameLine->setObjectName(QStringLiteral("computerName"));
  m_nameLine->setWordWrap(true);
  // Limits a wrapped name to two lines plus 2 pixels: with a line spacing of 20 the label can grow
  // to 42. The full name remains available in the tooltip.
  m_nameLine->setMaximumHeight(m_nameLine->fontMetrics().lineSpacing() * 2 + 2);
  // Stays hidden until updateNameLine has something to show; nameLine reads this hidden state as
  // "no name".
  m_nameLine->hide();
  texts->addWidget(m_nameLine);
  texts->addStretch();
  layout->addLayout(texts, 1);
  return row;
}

QCoro::Task<void> FileManagerView::readPlatform() {
  if (!m_session) co_return;
  // The flag is true for the remote pane, so each side asks for its own platform.
  const QString platform = co_await m_ctx.bind().sessionGetPlatform(m_session->sessionId, !isLocal());
  // An empty answer keeps the spinner.
  if (platform.isEmpty()) co_return;
  QLayout* badge = m_platformBadge->layout();
  // takeAt hands the layout item to the caller but leaves its widget alone, so both are deleted
  // here. Otherwise the spinner would stay in the badge beside the image.
  while (QLayoutItem* item = badge->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* image = common::getPlatformImage(platform, 36);
  image->setObjectName(QStringLiteral("platformImage"));
  image->setProperty("platform", platform);
  badge->addWidget(image);
  badge->setAlignment(image, Qt::AlignCenter);
}

void FileManagerView::updateNameLine() {
  // Other app names leave here with the label still hidden, so the name line appears in the
  // technician app alone.
  if (!m_session || common::appNameOrEmpty(m_ctx) != kAppNameTechnician) return;
  QString name;
  try {
    if (isLocal())
      name = m_ctx.bind().mainGetLocalOption(QStringLiteral("glimmerstead-local-name"));
    else
      name = m_ctx.bind().mainGetPeerOptionSync(m_session->id, QStringLiteral("glimmerstead-name"));
  } catch (const std::exception& e) {
    qCDebug(lcFileTransfer).noquote() << "reading the computer's name failed: " + QString::fromUtf8(e.what());
  }
  // The name falls through three sources: the stored option, then the host name of this machine or
  // of the peer, then "Connecting…". A value of blanks counts as missing. This runs again on each
  // FfiModel change, so the placeholder gives way once the peer's host name is known.
  if (name.trimmed().isEmpty()) {
    if (isLocal())
      name = QSysInfo::machineHostName();
    else if (m_session->ffiModel)
      name = m_session->ffiModel->peerInfo->hostname;
  }
  if (name.trimmed().isEmpty()) name = QStringLiteral("Connecting…");
  m_nameLine->setText(name);
  m_nameLine->setToolTip(plainToolTip(name));
  m_nameLine->show();
}

QString FileManagerView::nameLine() const {
  // isHidden reports an explicit hide, whereas isVisible would also be false while the window
  // itself isn't shown yet.
  return m_nameLine->isHidden() ? QString() : m_nameLine->text();
}

// ---- navigation row -----------------------------------------------------------------

QWidget* FileManagerView::buildNavigationRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(
      iconButton(QStringLiteral("back"), QStringLiteral("arrow_back"), QStringLiteral("Back"), [this] {
        // The selection refers to entries of the directory being left, so it is emptied before
        // moving. The parent button does the same.
        m_controller.selectedItems().clear();
        m_controller.goBack();
      }));
  layout->addWidget(iconButton(QStringLiteral("parent"), QStringLiteral("arrow_upward"),
                               QStringLiteral("Parent directory"), [this] {
                                 m_controller.selectedItems().clear();
                                 m_controller.goToParentDirectory();
                               }));
  layout->addWidget(buildLocationBar(), 1);
  m_searchButton = iconButton(QStringLiteral("search"), QStringLiteral("search"), QStringLiteral("Search"),
                              [this] { pressSearchButton(); });
  layout->addWidget(m_searchButton);
  layout->addWidget(iconButton(
      QStringLiteral("refresh"), QStringLiteral("refresh"), QStringLiteral("Refresh File"),
      [this] { m_scope.start([this] { return m_controller.refresh(); }, "FileManagerView", "refresh"); }));
  return row;
}

namespace {

// The bar's own taps: outside its buttons and its text field.
class LocationBar : public QFrame {
 public:
  // Set by buildLocationBar. Presses that a child widget accepts don't reach the bar, so its
  // buttons and text field keep their own behaviour.
  std::function<void()> onTap;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap) onTap();
    event->accept();
  }
};

// Wheel turns scroll the crumbs sideways, at once.
class CrumbArea : public QScrollArea {
 public:
  std::function<void()> onTap;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    // A usual wheel notch reports 120, which moves the crumbs 30 pixels. Turning up gives a
    // positive delta and scrolls left. Accepting the event keeps it from reaching a parent widget.
    bar->setValue(bar->value() - event->angleDelta().y() / 4);
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap) onTap();
    event->accept();
  }
};

}  // namespace

// Builds a stack of two pages that share one place: the crumbs at index 0 and an icon with a text
// field at index 1. setLocationStatus switches by these numbers, so the pages must be added in
// this order. Path and search mode share the one field and differ in icon, text and what typing
// does.
QWidget* FileManagerView::buildLocationBar() {
  auto* bar = new LocationBar;
  bar->setObjectName(QStringLiteral("locationBar"));
  bar->setFixedHeight(32);
  bar->onTap = [this] { toggleLocationStatus(); };
  m_locationBar = bar;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(6, 0, 0, 0);
  layout->setSpacing(0);
  m_locationStack = new QStackedWidget;
  auto* crumbs = new CrumbArea;
  // The crumb area accepts its mouse presses, so they don't travel on to the bar; it needs the
  // same handler for a click beside the crumbs to open the path field.
  crumbs->onTap = [this] { toggleLocationStatus(); };
  m_crumbArea = crumbs;
  m_crumbArea->setObjectName(QStringLiteral("crumbs"));
  m_crumbArea->setFrameShape(QFrame::NoFrame);
  m_crumbArea->setWidgetResizable(true);
  m_crumbArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_crumbArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_crumbArea->setStyleSheet(QStringLiteral("background:transparent;"));
  m_crumbRow = new QWidget;
  auto* crumbLayout = new QHBoxLayout(m_crumbRow);
  crumbLayout->setContentsMargins(0, 0, 0, 0);
  crumbLayout->setSpacing(0);
  m_crumbArea->setWidget(m_crumbRow);
  m_locationStack->addWidget(m_crumbArea);

  auto* fieldBox = new QWidget;
  auto* fieldLayout = new QHBoxLayout(fieldBox);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  auto* fieldIcon = new QLabel;
  fieldIcon->setObjectName(QStringLiteral("locationIcon"));
  fieldLayout->addWidget(fieldIcon);
  m_locationField = new QLineEdit;
  m_locationField->setObjectName(QStringLiteral("locationField"));
  m_locationField->setFrame(false);
  m_locationField->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  fieldLayout->addWidget(m_locationField, 1);
  m_locationStack->addWidget(fieldBox);
  // textEdited fires for typing but not for setText. That lets onSearchText and setLocationStatus
  // write to the field without starting another search.
  connect(m_locationField, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_locationStatus == LocationStatus::fileSearchBar) onSearchText(text);
  });
  connect(m_locationField, &QLineEdit::returnPressed, this, [this] {
    const QString path = m_locationField->text();
    m_scope.start([this, path] { return m_controller.openDirectory(path); }, "FileManagerView", "open");
  });
  // Watches focus for the whole application and acts when the field loses it: path mode then
  // returns to the crumbs, while search mode stays so the filter text remains in view. The
  // connection is kept for the destructor.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
    if (old != m_locationField) return;
    qCDebug(lcFileTransfer) << "focus changed on local";
    if (m_locationStatus != LocationStatus::fileSearchBar) setLocationStatus(LocationStatus::bread);
  });
  layout->addWidget(m_locationStack, 1);

  auto* rootButton = iconButton(QStringLiteral("rootMenu"), QStringLiteral("expand_more"), {}, [this] {
    // openRootMenu yields the menu it showed; this wrapper awaits it and drops that result, as the
    // button has no use for it.
    m_scope.start([this]() -> QCoro::Task<void> { co_await openRootMenu(); }, "FileManagerView", "root menu");
  });
  rootButton->setFixedSize(27, 27);
  layout->addWidget(rootButton);
  return bar;
}

// Empties the row and builds it again from the current path. The trailing stretch is a layout item
// without a widget; deleting its null widget pointer does nothing.
void FileManagerView::rebuildCrumbs() {
  QLayout* layout = m_crumbRow->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const models::FileDirectory& dir = m_controller.directory();
  const bool windows = m_controller.options().isWindows;
  const QList<Crumb> crumbs = breadCrumbs(dir.path, windows);
  const QColor iconColor = m_ctx.theme().tokens().onSurface;
  for (qsizetype i = 0; i < crumbs.size(); ++i) {
    // Chevrons go between crumbs, none before the first: three crumbs get two chevrons.
    if (i > 0) {
      auto* chevron = new QLabel;
      chevron->setPixmap(
          common::iconPixmap(QStringLiteral("chevron_right"), m_ctx.theme().tokens().hintColor, 16));
      layout->addWidget(chevron);
    }
    // On Windows the path "/" stands for the list of drives, so it is labelled "This PC" and given
    // a computer icon. Elsewhere "/" keeps the crumb's own text.
    const bool thisPc = windows && dir.path == QLatin1String("/");
    // A button takes "&" for a shortcut mark: doubled, it shows as itself.
    QString label = thisPc ? words("This PC") : crumbs[i].text;
    auto* crumb = new QPushButton(label.replace(QLatin1Char('&'), QStringLiteral("&&")));
    crumb->setObjectName(QStringLiteral("crumb"));
    crumb->setProperty("kind", "text");
    crumb->setFlat(true);
    crumb->setCursor(Qt::PointingHandCursor);
    if (thisPc) {
      QColor faded = iconColor;
      faded.setAlphaF(0.7);
      crumb->setIcon(common::icon(QStringLiteral("computer"), faded, 20));
    }
    // Copied because the click comes long after the local crumb list is gone.
    const QString path = crumbs[i].path;
    connect(crumb, &QPushButton::clicked, this, [this, path] {
      m_scope.start([this, path] { return m_controller.openDirectory(path); }, "FileManagerView", "crumb");
    });
    layout->addWidget(crumb);
  }
  // Takes up the spare width so that short paths stay at the left. The cast holds because
  // buildLocationBar gives this row a QHBoxLayout.
  static_cast<QHBoxLayout*>(layout)->addStretch();
}

// Undoes the doubling done for the button labels, so a folder shown as "R&D" is held as "R&&D" and
// returned as "R&D".
QStringList FileManagerView::crumbTexts() const {
  QStringList out;
  for (auto* button : m_crumbRow->findChildren<QPushButton*>(QStringLiteral("crumb")))
    out << button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
  return out;
}

// Both scroll values are read inside the delayed callback, when the event loop has had time to lay
// out the new crumbs. Read at once, the maximum could still be that of the previous path. A pane
// showing the text field instead of the crumbs skips the animation.
void FileManagerView::breadCrumbScrollToEnd() {
  m_scope.singleShot(std::chrono::milliseconds(200), [this] {
    if (!m_crumbArea->isVisible()) return;
    QScrollBar* bar = m_crumbArea->horizontalScrollBar();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation outlives this callback, so it holds a guarded pointer and stops writing if the
    // scroll bar is destroyed first.
    QPointer<QScrollBar> ref(bar);
    connect(animation, &QVariantAnimation::valueChanged, this, [ref](const QVariant& v) {
      if (ref) ref->setValue(v.toInt());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// Single place where the bar changes mode, keeping page, icon, field text and search button in
// step.
void FileManagerView::setLocationStatus(LocationStatus status) {
  if (status == m_locationStatus) return;
  // Stored before the page is switched. Hiding the focused field emits focusChanged, whose handler
  // may call back with bread; the status then already matches and the equality test ends that
  // nested call.
  m_locationStatus = status;
  auto* icon = m_locationStack->findChild<QLabel*>(QStringLiteral("locationIcon"));
  const QColor color = m_ctx.theme().tokens().hintColor;
  switch (status) {
    case LocationStatus::bread:
      m_locationStack->setCurrentIndex(0);
      break;
    case LocationStatus::pathLocation:
      icon->setPixmap(common::iconPixmap(QStringLiteral("folder"), color, 18));
      m_locationField->setText(m_controller.directory().path);
      m_locationStack->setCurrentIndex(1);
      break;
    case LocationStatus::fileSearchBar:
      icon->setPixmap(common::iconPixmap(QStringLiteral("search"), color, 18));
      // Puts back the text the rows are filtered by; in path mode the same field shows the
      // directory instead.
      m_locationField->setText(m_searchText);
      m_locationStack->setCurrentIndex(1);
      break;
  }
  m_locationField->end(false);
  updateSearchButton();
}

void FileManagerView::toggleLocationStatus() {
  setLocationStatus(m_locationStatus == LocationStatus::bread ? LocationStatus::pathLocation
                                                              : LocationStatus::bread);
  // Focus is set on the next turn of the event loop, after the current press has been handled. The
  // mode is tested again because another click may have switched back in the meantime.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    if (m_locationStatus == LocationStatus::pathLocation) m_locationField->setFocus();
  });
}

// Acts as a toggle: from the crumbs it opens the search field, and from search it clears the
// filter and goes back. Path mode does nothing, matching the disabled button there.
void FileManagerView::pressSearchButton() {
  switch (m_locationStatus) {
    case LocationStatus::bread:
      setLocationStatus(LocationStatus::fileSearchBar);
      m_scope.singleShot(std::chrono::milliseconds(0), [this] { m_locationField->setFocus(); });
      break;
    case LocationStatus::pathLocation:
      break;
    case LocationStatus::fileSearchBar:
      // The text is cleared while the mode is still search, since onSearchText empties the field
      // in that mode alone. This also rebuilds the rows without a filter.
      onSearchText({});
      setLocationStatus(LocationStatus::bread);
      break;
  }
}

void FileManagerView::updateSearchButton() {
  const QColor color = m_ctx.theme().tokens().onSurface;
  switch (m_locationStatus) {
    case LocationStatus::bread:
      m_searchButton->setIcon(common::icon(QStringLiteral("search"), color, 20));
      m_searchButton->setToolTip(words("Search"));
      m_searchButton->setEnabled(true);
      break;
    case LocationStatus::pathLocation:
      m_searchButton->setIcon(common::icon(QStringLiteral("close"), color, 20));
      m_searchButton->setToolTip({});
      m_searchButton->setEnabled(false);
      break;
    case LocationStatus::fileSearchBar:
      m_searchButton->setIcon(common::icon(QStringLiteral("close"), color, 20));
      m_searchButton->setToolTip(words("Clear"));
      m_searchButton->setEnabled(true);
      break;
  }
}

void FileManagerView::onSearchText(const QString& text) {
  // A new filter may hide selected rows, and these would otherwise stay selected out of sight and
  // be sent or deleted with the rest.
  m_controller.selectedItems().clear();
  m_searchText = text;
  // While the user types, the field already holds this text. Setting it again would throw the
  // cursor to the end, so it is written just when the two differ, as when the search is cleared.
  if (m_locationStatus == LocationStatus::fileSearchBar && m_locationField->text() != text)
    m_locationField->setText(text);
  rebuildRows();
}

// Shows a menu of starting points under the location bar. Outside Windows that is "/" alone, with
// no waiting; on Windows the drives are read first. The result is the open menu.
QCoro::Task<common::PopupMenu*> FileManagerView::openRootMenu() {
  const bool windows = m_controller.options().isWindows;
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  // Captures just the pane and is copied into each menu entry, because the entries are used after
  // this coroutine has finished.
  auto open = [this](QString path) {
    m_scope.start([this, path] { return m_controller.openDirectory(path); }, "FileManagerView", "root menu");
  };
  auto root = std::make_shared<common::MenuEntryButton>(windows ? words("This PC") : QStringLiteral("/"),
                                                        [open] { open(QStringLiteral("/")); });
  entries.push_back(root);
  entries.push_back(std::make_shared<common::MenuEntryDivider>());
  if (windows) {
    QString loading;
    // The waiting notice covers the remote read; the local pane leaves the tag empty, so nothing
    // is dismissed later.
    if (!isLocal()) loading = m_dialogs.showLoading(words("Waiting"));
    try {
      auto read = m_controller.fileFetcher().fetchDirectory(QStringLiteral("/"), isLocal(),
                                                            m_controller.options().showHidden);
      const models::FileDirectory drives = co_await std::move(read);
      for (const EntryPtr& drive : drives.entries) {
        // The backslash turns a drive name into its root: "C:" becomes "C:\".
        const QString target = drive->name + QLatin1Char('\\');
        auto item = std::make_shared<common::MenuEntryButton>(
            QString(drive->name).replace(QLatin1Char('&'), QStringLiteral("&&")),
            [open, target] { open(target); });
        entries.push_back(item);
      }
      entries.push_back(std::make_shared<common::MenuEntryDivider>());
    } catch (const std::exception& e) {
      // A failed read is logged and the menu still opens with the root entry. The dismissal
      // follows the catch block so that the notice goes away on success and on failure.
      qCDebug(lcFileTransfer).noquote() << "buildBread fetchDirectory err=" + QString::fromUtf8(e.what());
    }
    if (!loading.isEmpty()) m_dialogs.dismissByTag(loading);
  }
  common::MenuConfig config = common::kPageMenu;
  config.boxWidth = m_locationBar->width();
  // The menu is as wide as the bar and starts 1 pixel below it. Its position is converted to the
  // window's coordinates because the menu is shown in the window.
  const QPoint at = m_locationBar->mapTo(window(), QPoint(0, m_locationBar->height() + 1));
  co_return common::showMenu(m_ctx, window(), entries, QRect(at, at), config);
}

// ---- action row ----------------------------------------------------------------------

QWidget* FileManagerView::buildActionRow() {
  auto* row = new QWidget;
  // Both panes add their buttons in the same order, but the remote one is mirrored. Locally, Home
  // is at the left and Send at the right; remotely, Receive is at the left and Home at the right.
  auto* layout = new QBoxLayout(isLocal() ? QBoxLayout::LeftToRight : QBoxLayout::RightToLeft, row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(
      iconButton(QStringLiteral("home"), QStringLiteral("home"), QStringLiteral("Home"), [this] {
        m_scope.start([this] { return m_controller.goToHomeDirectory(); }, "FileManagerView", "home");
      }));
  layout->addWidget(iconButton(
      QStringLiteral("createFolder"), QStringLiteral("create_new_folder"), QStringLiteral("Create Folder"),
      [this] { m_scope.start([this] { return createFolder(); }, "FileManagerView", "create folder"); }));
  m_deleteButton = iconButton(
      QStringLiteral("delete"), QStringLiteral("delete_outline"), QStringLiteral("Delete"),
      [this] { m_scope.start([this] { return removeSelection(); }, "FileManagerView", "delete"); });
  layout->addWidget(m_deleteButton);
  layout->addWidget(iconButton(QStringLiteral("more"), QStringLiteral("more_vert"), QStringLiteral("More"),
                               [this] { openMoreMenu(); }));
  layout->addStretch(1);
  m_transferButton = new QPushButton(isLocal() ? words("Send") : words("Receive"));
  m_transferButton->setObjectName(QStringLiteral("transfer"));
  // The button's layout direction decides the side of its icon: right of the text for Send, left
  // of it for Receive.
  m_transferButton->setLayoutDirection(isLocal() ? Qt::RightToLeft : Qt::LeftToRight);
  m_transferButton->setCursor(Qt::PointingHandCursor);
  connect(m_transferButton, &QPushButton::clicked, this, [this] { sendSelection(); });
  layout->addWidget(m_transferButton);
  return row;
}

QCoro::Task<void> FileManagerView::removeSelection() {
  // Works on a copy because the user can change the selection while removeAction is waiting. The
  // copy lives in this coroutine until the removal ends, and the real selection is cleared after
  // that.
  models::SelectedItems copy(isLocal());
  copy.selectAll(m_controller.selectedItems().items.value());
  co_await m_controller.removeAction(copy);
  m_controller.selectedItems().clear();
}

void FileManagerView::sendSelection() {
  if (!m_controller.selectedItems().valid()) return;
  // The selection is emptied right after the transfer starts, so the task needs its own copy. The
  // shared pointer held by the lambda carries that copy.
  auto copy = std::make_shared<models::SelectedItems>(isLocal());
  copy->selectAll(m_controller.selectedItems().items.value());
  m_scope.start([this, copy] { return m_controller.sendFiles(*copy, m_controller.otherSideDirectoryData()); },
                "FileManagerView", "send");
  m_controller.selectedItems().clear();
}

common::PopupMenu* FileManagerView::openMoreMenu() {
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  auto hidden = std::make_shared<common::MenuEntrySwitchSync>(
      words("Show Hidden Files"), m_controller.options().showHidden,
      [ctrl = QPointer<models::FileController>(&m_controller)](bool) -> QCoro::Task<> {
        if (ctrl) co_await ctrl->toggleShowHidden();
      },
      true);
  entries.push_back(hidden);
  entries.push_back(std::make_shared<common::MenuEntryButton>(words("Select All"), [this] {
    m_controller.selectedItems().selectAll(m_controller.directory().entries);
  }));
  entries.push_back(std::make_shared<common::MenuEntryButton>(
      words("Unselect All"), [this] { m_controller.selectedItems().clear(); }));
  // Finds the button by the object name given in buildActionRow. The two names must stay equal,
  // because the result is used without a null test.
  QWidget* more = findChild<QWidget*>(QStringLiteral("more"));
  const QPoint at = more->mapTo(window(), QPoint(0, more->height()));
  return common::showMenu(m_ctx, window(), entries, QRect(at, at), common::kPageMenu);
}

void FileManagerView::applyLook() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  // The ARGB form keeps the colour's alpha in the style sheet; the default form of name() would
  // drop it.
  const auto hex = [](const QColor& c) { return c.name(QColor::HexArgb); };
  m_platformBadge->setStyleSheet(
      QStringLiteral("QLabel#platformBadge{background:%1;border-radius:8px;}").arg(hex(t.primary)));
  m_locationBar->setStyleSheet(
      QStringLiteral("QFrame#locationBar{background:%1;border-radius:8px;}").arg(hex(t.cardColor)));
  m_list->setStyleSheet(
      QStringLiteral("QTableView{background:%1;border:1px solid %2;}"
                     "QHeaderView::section{background:%1;color:%3;border:none;"
                     "border-right:1px solid %2;padding-left:6px;}")
          .arg(hex(t.scaffoldBackground), hex(m_ctx.theme().color().border), hex(t.onSurface)));
  // Redraws each tool button from its stored icon name. This gives the search button its magnifier
  // even when it should show a cross, so updateSearchButton has to run after the loop.
  for (auto* b : findChildren<QToolButton*>()) {
    const QString icon = b->property("iconName").toString();
    if (!icon.isEmpty()) b->setIcon(common::icon(icon, t.onSurface, 20));
  }
  updateButtons();
  updateSearchButton();
  m_list->viewport()->update();
}

// Two conditions play separate parts: valid() decides whether Delete and the transfer button can
// be pressed, while merely having items decides the transfer button's colours. An empty selection
// gets a background 50 percent lighter and grey text.
void FileManagerView::updateButtons() {
  const bool valid = m_controller.selectedItems().valid();
  const bool any = !m_controller.selectedItems().items.value().isEmpty();
  m_deleteButton->setEnabled(valid);
  m_transferButton->setEnabled(valid);
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  QColor background = t.primary;
  if (!any) background = background.lighter(150);
  const QColor text = any ? QColor(Qt::white) : (t.dark ? QColor(Qt::gray) : QColor(Qt::lightGray));
  m_transferButton->setIcon(
      common::icon(isLocal() ? QStringLiteral("arrow_forward") : QStringLiteral("arrow_back"), text, 18));
  m_transferButton->setStyleSheet(
      QStringLiteral("QPushButton#transfer{background:%1;color:%2;border:none;border-radius:8px;"
                     "padding:6px 12px;}")
          .arg(background.name(QColor::HexArgb), text.name(QColor::HexArgb)));
}

// ---- rows -------------------------------------------------------------------------------

QList<EntryPtr> FileManagerView::shownRows() const {
  return m_rows->entries();
}

// Loads sorting, filter and directory from the controller into the table. Both copies of the menu
// target are dropped first, since their row number would point at another file afterwards; the
// column widths are applied again once the reset is done.
void FileManagerView::rebuildRows() {
  m_contextTarget.reset();
  m_rows->contextTarget.reset();
  m_rows->setHeader(m_controller.sortBy(), m_controller.sortAscending());
  m_rows->setRows(filteredRows(m_controller.directory().entries, m_searchText));
  applyColumnWidths();
}

void FileManagerView::refreshSelection() {
  m_rows->selectionChanged();
  updateButtons();
}

void FileManagerView::onHeaderClicked(int column) {
  static const models::SortBy kColumns[] = {models::SortBy::name, models::SortBy::modified,
                                            models::SortBy::size};
  const models::SortBy by = kColumns[column];
  // Clicking the sorted column flips its direction; another column starts ascending. With name
  // ascending, a click on column 0 gives name descending, and a click on column 2 gives size
  // ascending.
  const bool ascending = by == m_controller.sortBy() ? !m_controller.sortAscending() : true;
  m_controller.changeSortStyle(by, ascending);
  rebuildRows();
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Widths are laid out from the width of the whole window, not from that of this pane.
  if (QWidget* w = window()) m_columns.layout(double(w->width()));
  applyColumnWidths();
}

// A divider shifts width between its two neighbours: 0 between name and modified, 1 between
// modified and size. The results are then written back to the header, replacing the size the drag
// had set.
void FileManagerView::dragDivider(int divider, double dx) {
  if (divider == 0)
    m_columns.drag(m_columns.name, m_columns.modified, dx);
  else
    m_columns.drag(m_columns.modified, m_columns.size, dx);
  applyColumnWidths();
}

void FileManagerView::applyColumnWidths() {
  // resizeSection emits sectionResized before it returns. Without this flag the handler would take
  // these changes for user drags and call dragDivider again from within. The last column isn't set
  // because it stretches.
  m_applyingWidths = true;
  QHeaderView* header = m_list->horizontalHeader();
  header->resizeSection(0, int(m_columns.name));
  header->resizeSection(1, int(m_columns.modified));
  m_applyingWidths = false;
}

void FileManagerView::clickRow(int row, Qt::KeyboardModifiers modifiers) {
  const QList<EntryPtr> shown = shownRows();
  if (row < 0 || row >= shown.size()) return;
  const EntryPtr entry = shown[row];
  // The checker is given the entry, not the row, so rows that moved between two clicks are not
  // mistaken for one another. A double click returns early, before the modifier keys are looked
  // at.
  if (m_doubleClick->isDoubleClick(entry, QDateTime::currentMSecsSinceEpoch())) {
    const QString path = entry->path;
    m_scope.start([this, path] { return m_controller.openDirectory(path); }, "FileManagerView", "open");
    m_controller.selectedItems().clear();
    return;
  }
  // Control is tested before Shift, so holding both counts as control.
  ClickModifier modifier = ClickModifier::none;
  // Control, not Command: Qt calls the Command key Control on macOS.
#ifdef Q_OS_MACOS
  if (modifiers & Qt::MetaModifier)
#else
  if (modifiers & Qt::ControlModifier)
#endif
    modifier = ClickModifier::control;
  else if (modifiers & Qt::ShiftModifier)
    modifier = ClickModifier::shift;
  onSelectedChanged(m_controller.selectedItems(), shown, entry, modifier);
}

// The checker gets the time of each key, the unfiltered entries and the current selection to find
// a match for what was typed. No match clears the selection; a match becomes the only selected
// entry.
void FileManagerView::onCharacter(QChar character) {
  const models::FileDirectory& dir = m_controller.directory();
  const std::optional<EntryPtr> found = m_typed.type(character, QDateTime::currentMSecsSinceEpoch(),
                                                     dir.entries, m_controller.selectedItems().items.value());
  if (!found) {
    m_controller.selectedItems().clear();
    return;
  }
  jumpToEntry(*found);
}

void FileManagerView::jumpToEntry(const EntryPtr& entry) {
  // indexOf gives -1 if the entry is no longer in the directory. The selection is then still
  // cleared, but nothing is scrolled to or added.
  const qsizetype at = m_controller.directory().entries.indexOf(entry);
  if (at < 0) qCDebug(lcFileTransfer).noquote() << "entry is not valid: " + entry->path;
  m_controller.selectedItems().clear();
  if (at < 0) return;
  QScrollBar* bar = m_list->verticalScrollBar();
  bar->setValue(int(jumpOffset(int(at), bar->minimum(), bar->maximum())));
  m_controller.selectedItems().add(entry);
  qCDebug(lcFileTransfer).noquote() << "focused on " + entry->name;
}

// Decides whether a row gets a menu at all. An empty list means none: the row is out of range, the
// session or its model is gone, or offersRename declines after weighing the entry and how the
// peer's version compares with 1.3.0.
QStringList FileManagerView::contextMenuItems(int row) const {
  const QList<EntryPtr> shown = shownRows();
  if (row < 0 || row >= shown.size() || !m_session || !m_session->ffiModel) return {};
  const int64_t compare =
      common::versionCmp(m_ctx, m_session->ffiModel->peerInfo->version, QStringLiteral("1.3.0"));
  if (!offersRename(*shown[row], compare)) return {};
  return {words("Rename")};
}

common::PopupMenu* FileManagerView::openContextMenu(int row, QPoint globalPos) {
  // Also serves as the range check, so the row can be used as an index on the next line.
  if (contextMenuItems(row).isEmpty()) return nullptr;
  const EntryPtr entry = shownRows()[row];
  std::vector<std::shared_ptr<common::MenuEntryBase>> entries;
  // Captures the entry because the rows may be sorted or reloaded before the user picks the item,
  // leaving the row number wrong.
  entries.push_back(std::make_shared<common::MenuEntryButton>(words("Rename"), [this, entry] {
    m_scope.start([this, entry] { return renameAction(entry); }, "FileManagerView", "rename");
  }));
  m_contextTarget = row;
  // The delegate reads this copy, so it is set before selectionChanged asks for the repaint that
  // draws the border. Closing the menu resets both copies and repaints again.
  m_rows->contextTarget = row;
  m_rows->selectionChanged();
  const QPoint at = window()->mapFromGlobal(globalPos);
  common::PopupMenu* menu = common::showMenu(m_ctx, window(), entries, QRect(at, at), common::kPageMenu);
  connect(menu, &common::PopupMenu::closed, this, [this] {
    m_contextTarget.reset();
    m_rows->contextTarget.reset();
    m_rows->selectionChanged();
  });
  return menu;
}

QCoro::Task<void> FileManagerView::createFolder() {
  // Goes through the scope's run, which hands back a task for the caller to await or start; the
  // toolbar button passes it to m_scope.start.
  return m_scope.run([this] { return showCreateFolderDialog(m_ctx, m_dialogs, m_controller); });
}

QCoro::Task<void> FileManagerView::renameAction(EntryPtr entry) {
  // The entry is captured by value, so the dialog keeps working on the same entry even if the
  // directory is reloaded while it is open.
  return m_scope.run([this, entry] { return showRenameDialog(m_ctx, m_dialogs, m_controller, entry); });
}

}  // namespace app::views
