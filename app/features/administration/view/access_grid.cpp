/*
 * Shows one group's users-by-computers check boxes and passes edits back to the shared state.
 * AccessGrid stacks the table over a footer; the view installs two self-painted headers and a
 * delegate that draws and toggles the boxes. A click or key press runs from the delegate's
 * editorEvent to the model's setData, which hands the change to the state, and refresh() announces
 * new values to the view. The model keeps no copy of the data, so the state must outlive it. The
 * colours are mostly mixes of the theme's on-surface colour into its surface colour.
 */
#include "features/administration/view/access_grid.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/administration/model/access_model.h"
#include "kit/theme.h"

namespace app::administration {

namespace {

// A tooltip that shows its text as it stands, never as markup.
QString plainTip(const QString& text) {
  // The wrapping tag makes Qt treat the tip as rich text every time, so the escaped text is what
  // shows: "a<b" appears as typed. The pre style keeps the line break that headerData puts between
  // an email and a locked reason.
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QColor blend(const QColor& over, const QColor& under, double opacity) {
  // A straight mix per channel with no alpha passed, so the result is opaque. Black over white at
  // 0.2 gives 0 * 0.2 + 1 * 0.8 = 0.8 in each channel.
  return QColor::fromRgbF(float(over.redF() * opacity + under.redF() * (1 - opacity)),
                          float(over.greenF() * opacity + under.greenF() * (1 - opacity)),
                          float(over.blueF() * opacity + under.blueF() * (1 - opacity)));
}

// At most two lines of `text` in `width`, the second cut with an ellipsis.
QStringList twoLines(const QString& text, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QStringList lines;
  layout.beginLayout();
  QTextLine line = layout.createLine();
  int start = 0;
  // Runs at most once. The layout is needed just to find where the first line breaks between
  // words; `start` then marks the first character that did not fit on it.
  while (line.isValid() && lines.size() < 1) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
    start = line.textStart() + line.textLength();
    line = layout.createLine();
  }
  layout.endLayout();
  // Reached when the layout yields no line at all; the caller still gets one entry to draw.
  if (lines.isEmpty()) return {metrics.elidedText(text, Qt::ElideRight, width)};
  // Word wrapping cannot break a single long word, so the first line may still be wider than the
  // column.
  if (metrics.horizontalAdvance(lines[0]) > width)
    lines[0] = metrics.elidedText(lines[0], Qt::ElideRight, width);
  // All remaining text is treated as one line and cut at the end. If "Front desk" fills the width
  // of "Front desk computer two", the second line is "computer two", shortened when it is too
  // wide.
  const QString rest = text.mid(start).trimmed();
  if (!rest.isEmpty()) lines << metrics.elidedText(rest, Qt::ElideRight, width);
  return lines;
}

// Serves as both headers: user names along the top and computer names down the side. It paints its
// sections entirely by itself, so the base class's section look does not appear.
class AccessHeader : public QHeaderView {
 public:
  AccessHeader(WindowContext& ctx, Qt::Orientation orientation, QWidget* parent)
      : QHeaderView(orientation, parent), m_ctx(ctx) {
    // Sections cannot be dragged to another size, and the fixed header height and width are what
    // the view reads back to size its corner label.
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
    if (orientation == Qt::Horizontal) {
      setDefaultSectionSize(kUserColumnWidth);
      setFixedHeight(kHeaderHeight);
    } else {
      setDefaultSectionSize(kRowHeight);
      setFixedWidth(kFirstColumnWidth);
    }
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int section) const override {
    const bool top = orientation() == Qt::Horizontal;
    painter->fillRect(rect, accessShade(m_ctx, top ? 0.11 : 0.055));
    const QColor line = accessShade(m_ctx, 0.2);
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), line);
    // The side header gets a wider, darker edge to set the names apart from the cells that scroll
    // beside it. QRect::right() is the last pixel, so for a section 200 wide starting at 0 it is
    // 199, and the strip runs from 198.5 to 200, ending exactly at the section's edge.
    if (top)
      painter->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), line);
    else
      painter->fillRect(QRectF(rect.right() - 0.5, rect.top(), 1.5, rect.height()), accessShade(m_ctx, 0.36));
    const QString text = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
    const QFontMetrics metrics(painter->font());
    const QRect inner = rect.adjusted(12, 4, -12, -4);
    const QStringList lines = twoLines(text, painter->font(), inner.width());
    painter->setPen(m_ctx.theme().tokens().onSurface);
    const int height = metrics.lineSpacing() * int(lines.size());
    // Centres the block of one or two lines as a whole. With 40 pixels inside and two lines of 15,
    // the text starts 5 pixels down; a single line starts at 12, by integer division.
    int y = inner.top() + (inner.height() - height) / 2;
    for (const QString& l : lines) {
      painter->drawText(QRect(inner.left(), y, inner.width(), metrics.lineSpacing()),
                        (top ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, l);
      y += metrics.lineSpacing();
    }
  }

 private:
  WindowContext& m_ctx;
};

// Paints each cell from model data and turns input into setData calls, with no editor widget. The
// three colours are mixed once in the constructor, so painting a cell does no theme lookup.
class AccessCellDelegate : public QStyledItemDelegate {
 public:
  AccessCellDelegate(WindowContext& ctx, QObject* parent) : QStyledItemDelegate(parent) {
    m_even = ctx.theme().tokens().surface;
    m_odd = accessShade(ctx, 0.035);
    m_line = accessShade(ctx, 0.2);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect;
    painter->fillRect(r, index.row() % 2 ? m_odd : m_even);
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), m_line);
    painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), m_line);
    QStyleOptionButton box;
    box.rect = checkRect(option);
    box.state =
        (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    // A locked user's box is drawn in the style's disabled look but still shows whether access is
    // granted.
    if (index.flags() & Qt::ItemIsEnabled) box.state |= QStyle::State_Enabled;
    if (option.state & QStyle::State_HasFocus) box.state |= QStyle::State_HasFocus;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Cells of users who cannot be edited ignore mouse and keyboard alike.
    if (!(index.flags() & Qt::ItemIsEnabled)) return false;
    bool toggle = false;
    // Toggling waits for the release of the left button, and the hit area is the box grown by 6
    // pixels on each side: an 18 pixel box accepts clicks in a 30 pixel square. Clicks elsewhere
    // in the cell change nothing.
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      toggle = e->button() == Qt::LeftButton &&
               checkRect(option).adjusted(-6, -6, 6, 6).contains(e->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      // Claims the double click so that the view does not go on to treat it as an activation; the
      // toggle itself comes from a release or a key.
      return true;
    }
    if (!toggle) return false;
    // The present value is read from the model at the moment of the event, so the new value is the
    // opposite of what the state holds then, not of what was last painted.
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

 private:
  // Used for both painting and hit testing, which keeps the clickable area on the drawn box. In a
  // cell 100 wide starting at 0, center().x() is 49, so a 16 pixel box starts at 41.
  static QRect checkRect(const QStyleOptionViewItem& option) {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, widget);
    return QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
  }

  QColor m_even, m_odd, m_line;
};

}  // namespace

QColor accessShade(WindowContext& ctx, double opacity) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  return blend(t.onSurface, t.surface, opacity);
}

AccessTableModel::AccessTableModel(GlimmersteadManageUsersState& state, std::size_t group, QObject* parent)
    : QAbstractTableModel(parent), m_state(state), m_group(group) {}

// The group is looked up by position on every call, so a replaced list is picked up. The position
// is not checked: it must stay within the list for the model's whole life.
const AccessGroup& AccessTableModel::group() const {
  return m_state.groups()[m_group];
}

// Rows are computers and columns are users. A valid parent means a cell, and cells in a table have
// no children.
int AccessTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(group().computers.size());
}

int AccessTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(group().users.size());
}

QVariant AccessTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const AccessGroup& g = group();
  const AccessUser& user = g.users[std::size_t(index.column())];
  const AccessComputer& computer = g.computers[std::size_t(index.row())];
  switch (role) {
    case Qt::CheckStateRole:
      return m_state.allowed(user, computer) ? Qt::Checked : Qt::Unchecked;
    case kElementKeyRole:
      // With id texts 3 for the group, 12 for the user and 7 for the computer the key is
      // "access-3-12-7". indexOfKey compares against this exact text, so the order of the parts
      // matters to its callers.
      return QStringLiteral("access-") + g.idText + QLatin1Char('-') + user.idText + QLatin1Char('-') +
             computer.idText;
    case Qt::AccessibleTextRole:
      return user.name + QStringLiteral(" access to ") + computer.name;
    default:
      return {};
  }
}

QVariant AccessTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const AccessGroup& g = group();
  if (orientation == Qt::Horizontal) {
    if (section < 0 || std::size_t(section) >= g.users.size()) return {};
    const AccessUser& user = g.users[std::size_t(section)];
    if (role == Qt::DisplayRole) return user.disabled ? user.name + QStringLiteral(" (disabled)") : user.name;
    // The locked reason is optional; when present it goes on a second line under the email.
    if (role == Qt::ToolTipRole)
      return plainTip(user.lockedReason ? user.email + QLatin1Char('\n') + *user.lockedReason : user.email);
    return {};
  }
  if (section < 0 || std::size_t(section) >= g.computers.size()) return {};
  const AccessComputer& computer = g.computers[std::size_t(section)];
  if (role == Qt::DisplayRole) return computer.name;
  if (role == Qt::ToolTipRole && !computer.computerName.isEmpty()) return plainTip(computer.computerName);
  return {};
}

// Being enabled depends on the user alone, so a whole column is open or locked together. The box
// stays checkable in both cases, and both the delegate and setData read the enabled flag.
Qt::ItemFlags AccessTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const AccessUser& user = group().users[std::size_t(index.column())];
  Qt::ItemFlags f = Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
  if (m_state.editable(user)) f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return f;
}

bool AccessTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Repeats the delegate's test so that a direct call cannot change a locked user either.
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsEnabled)) return false;
  const AccessGroup& g = group();
  // Any value other than Checked withdraws access. No dataChanged is emitted here; refresh() does
  // that for the grid.
  m_state.change(g, g.users[std::size_t(index.column())], g.computers[std::size_t(index.row())],
                 value.toInt() == Qt::Checked);
  return true;
}

void AccessTableModel::refresh() {
  // An empty grid has no last cell to name, since rowCount() - 1 would be -1. Otherwise one signal
  // spans the whole table.
  if (rowCount() && columnCount())
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::CheckStateRole});
}

AccessTableView::AccessTableView(WindowContext& ctx, QWidget* parent) : QTableView(parent) {
  setHorizontalHeader(new AccessHeader(ctx, Qt::Horizontal, this));
  setVerticalHeader(new AccessHeader(ctx, Qt::Vertical, this));
  setItemDelegate(new AccessCellDelegate(ctx, this));
  // The delegate and the headers draw their own lines, so Qt's grid would double them.
  setShowGrid(false);
  setCornerButtonEnabled(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  // Stops editors from opening, yet the view still offers events to the delegate's editorEvent
  // first, so the boxes keep working.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  // What lies beyond the cells (room below the rows, past the last user) in the page's colours.
  const common::ThemeTokens& t = ctx.theme().tokens();
  QPalette look = palette();
  look.setColor(QPalette::Base, t.surface);
  look.setColor(QPalette::Window, t.surface);
  look.setColor(QPalette::Button, accessShade(ctx, 0.11));
  setPalette(look);
  viewport()->setPalette(look);
  horizontalHeader()->setPalette(look);
  verticalHeader()->setPalette(look);
  // Covers the spot where the two headers meet. It is in no layout, so updateGeometries has to
  // place it.
  m_corner = new QLabel(QStringLiteral("Computer / User"), this);
  m_corner->setObjectName(QStringLiteral("accessCorner"));
  m_corner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_corner->setContentsMargins(12, 0, 12, 0);
  // Without this the label would not fill its background, and the Window colour set below would
  // not show.
  m_corner->setAutoFillBackground(true);
  QPalette p = m_corner->palette();
  p.setColor(QPalette::Window, accessShade(ctx, 0.11));
  m_corner->setPalette(p);
}

void AccessTableView::updateGeometries() {
  // The base call comes first because it lays out the headers whose width and height are read
  // below.
  QTableView::updateGeometries();
  // The headers are set before the corner is made.
  if (!m_corner) return;
  m_corner->setGeometry(frameWidth(), frameWidth(), verticalHeader()->width(), horizontalHeader()->height());
  m_corner->raise();
}

// Walks the cells and builds a key for each until one matches, so 50 computers by 20 users can
// cost 1000 strings. It suits single lookups, not painting.
QModelIndex AccessTableView::indexOfKey(const QString& key) const {
  QAbstractItemModel* m = model();
  if (!m) return {};
  // Keys end with the user's and the computer's ids: the header order finds them.
  for (int row = 0; row < m->rowCount(); ++row)
    for (int column = 0; column < m->columnCount(); ++column) {
      const QModelIndex i = m->index(row, column);
      if (i.data(kElementKeyRole).toString() == key) return i;
    }
  return {};
}

// The computer count is taken once here, and setAvailableHeight keeps using it. The group position
// must be valid already, as it is used before the model exists.
AccessGrid::AccessGrid(WindowContext& ctx, GlimmersteadManageUsersState& state, std::size_t group,
                       QWidget* parent)
    : QFrame(parent), m_ctx(ctx), m_computers(int(state.groups()[group].computers.size())) {
  const QString id = state.groups()[group].idText;
  setObjectName(QStringLiteral("access-table-") + id);
  auto* column = new QVBoxLayout(this);
  // Keeps the table and the footer clear of the 1.5 pixel frame that paintEvent draws.
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(0);
  m_model = new AccessTableModel(state, group, this);
  m_table = new AccessTableView(ctx);
  m_table->setModel(m_model);
  m_table->viewport()->setObjectName(QStringLiteral("computers-list-") + id);
  m_table->verticalScrollBar()->setObjectName(QStringLiteral("computer-scrollbar-") + id);
  m_table->horizontalScrollBar()->setObjectName(QStringLiteral("users-scrollbar-") + id);
  column->addWidget(m_table);
  m_footer = new QLabel(QStringLiteral("Scroll inside: computers ↕   ·   users ↔"));
  m_footer->setObjectName(QStringLiteral("accessFooter"));
  m_footer->setContentsMargins(12, 6, 12, 6);
  m_footer->setTextFormat(Qt::PlainText);
  m_footer->setAutoFillBackground(true);
  column->addWidget(m_footer);
  // A starting height, used until setAvailableHeight is called with another one.
  setAvailableHeight(availableGridHeight(700));
  // Comes last because it styles the scroll bars and the footer made above.
  applyTheme();
}

void AccessGrid::setAvailableHeight(int available) {
  m_table->setFixedHeight(gridHeight(available, m_computers));
}

// Also runs on each hover change. It derives everything from the current theme and m_hovered, so
// repeating it is harmless.
void AccessGrid::applyTheme() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  const QString bar =
      QStringLiteral(
          "QScrollBar{background:%1;border:none;}"
          "QScrollBar:vertical{width:9px;}QScrollBar:horizontal{height:9px;}"
          "QScrollBar::handle{background:%2;border-radius:4px;min-height:24px;min-width:24px;}"
          "QScrollBar::add-line,QScrollBar::sub-line{width:0px;height:0px;}"
          "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
          .arg(accessShade(m_ctx, 0.07).name(), accessShade(m_ctx, 0.36).name());
  m_table->verticalScrollBar()->setStyleSheet(bar);
  m_table->horizontalScrollBar()->setStyleSheet(bar);
  QPalette p = m_footer->palette();
  p.setColor(QPalette::Window, m_hovered ? blend(t.primary, t.surface, 0.12) : accessShade(m_ctx, 0.07));
  p.setColor(QPalette::WindowText, m_hovered ? t.onSurface : t.hintColor);
  m_footer->setPalette(p);
  // The frame's colour is chosen in paintEvent, so it changes only with a repaint.
  update();
}

void AccessGrid::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor frame = m_hovered ? m_ctx.theme().tokens().primary : accessShade(m_ctx, 0.36);
  painter.setPen(QPen(frame, 1.5));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so insetting by half of 1.5 keeps the whole stroke inside the
  // widget, from 0 to 1.5.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  const QRect footer = m_footer->geometry();
  painter.fillRect(QRect(footer.left(), footer.top(), footer.width(), 1), accessShade(m_ctx, 0.2));
}

void AccessGrid::enterEvent(QEnterEvent* event) {
  // Set before applyTheme, which reads it. Moving on to the table or the footer sends the grid no
  // leave event, so the highlight holds across its children.
  m_hovered = true;
  applyTheme();
  QFrame::enterEvent(event);
}

void AccessGrid::leaveEvent(QEvent* event) {
  m_hovered = false;
  applyTheme();
  QFrame::leaveEvent(event);
}

}  // namespace app::administration
