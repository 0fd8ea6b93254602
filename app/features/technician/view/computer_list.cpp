/*
 * Shows a fleet of computers as a sortable list whose rows are painted, not built from widgets.
 * rowGeometry is the one source of cell positions: the delegate paints with it, hit and cellRect
 * test against it, and layoutHeadings places the sort buttons by it, so these must use the same
 * width mode and group setting. Rows come in through setRows and are read back from the model.
 * Mouse events on the view's viewport are turned into a row and a cell, and then into one of the
 * hooks' actions.
 */
#include "features/technician/view/computer_list.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/window_context.h"
#include "kit/assets.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

namespace {

constexpr int kWideRow = 50;
constexpr int kNarrowRow = 84;
constexpr int kIconBox = 30;
constexpr int kPad = 12;
constexpr int kStatusWidth = 76;
constexpr int kBadgeWidth = 28;
// Split by actionsCell into a button of 92, a gap of 4 and a menu square of 32.
constexpr int kActionsWidth = 128;

// Splits `width` by weights.
std::vector<int> split(int width, std::initializer_list<int> weights) {
  int total = 0;
  for (int w : weights) total += w;
  std::vector<int> out;
  int used = 0, i = 0;
  for (int w : weights) {
    // The last part takes what rounding left over, so the parts add up to the width: 100 by 5 and
    // 4 gives 55 and 45. A negative width gives parts of 0.
    const int part = ++i == int(weights.size()) ? width - used : width * w / std::max(total, 1);
    out.push_back(std::max(part, 0));
    used += part;
  }
  return out;
}

void actionsCell(const QRect& cell, RowGeometry& g) {
  // QRect's right() is the last pixel inside, hence the added 1: a cell from 0 to 127 puts the
  // square at 96.
  g.more = QRect(cell.right() - 32 + 1, cell.center().y() - 16, 32, 32);
  g.connect = QRect(cell.left(), cell.center().y() - 15, cell.width() - 36, 30);
}

QString cellText(const QJsonObject& record, ComputerCell cell) {
  switch (cell) {
    case ComputerCell::name:
      return fieldText(record, "siteName");
    case ComputerCell::group: {
      const QJsonValue group = record.value(QLatin1String("groupName"));
      return group.isUndefined() || group.isNull() ? QStringLiteral("\u2014")
                                                   : fieldText(record, "groupName");
    }
    case ComputerCell::pcName:
      return fieldText(record, "pcName");
    default:
      return {};
  }
}

std::optional<QString> windowsVersionOf(const QJsonObject& record) {
  return models::recordText(record, "windowsVersion");
}

// Four panes in perspective, the right ones larger with slanted outer edges,
// defined in a 25-unit square.
void paintWindowsMark(QPainter& p, const QRectF& box, const QColor& color) {
  static const QPolygonF panes[] = {
      QPolygonF({{1, 4.5}, {10.5, 3.2}, {10.5, 12}, {1, 12}}),
      QPolygonF({{12, 3}, {24, 1.2}, {24, 12}, {12, 12}}),
      QPolygonF({{1, 13.5}, {10.5, 13.5}, {10.5, 22.3}, {1, 21}}),
      QPolygonF({{12, 13.5}, {24, 13.5}, {24, 24.3}, {12, 22.5}}),
  };
  p.save();
  p.translate(box.topLeft());
  // Painter transforms apply to the points in reverse order of the calls: they are scaled first
  // and then moved to the box.
  p.scale(box.width() / 25.0, box.height() / 25.0);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (const QPolygonF& pane : panes) p.drawPolygon(pane);
  p.restore();
}

QImage tinted(const QImage& image, const QColor& color) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  // SourceIn keeps the image's alpha and replaces its colour, which needs a format with an alpha
  // channel, so the conversion comes first.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), color);
  return out;
}

// Paints a row straight from the list's model and hooks, not from the index's data roles, so it
// fits this list alone. It is a child of the list because the view does not take ownership of its
// delegate.
class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(ComputerList& list) : QStyledItemDelegate(&list), m_list(list) {}

  // The height follows wide(), which the view cannot notice by itself; resizeEvent therefore makes
  // it lay out the rows again.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, m_list.wide() ? kWideRow : kNarrowRow};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const common::ThemeTokens& t = m_list.context().theme().tokens();
    const ComputerListModel& model = m_list.model();
    const int row = index.row();
    const QJsonObject& record = model.at(row).record;
    const RowGeometry g = rowGeometry(option.rect, m_list.wide(), m_list.groupColumn());
    // The painter is shared with the other rows, so pen, font and hints must be put back at the
    // end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(option.rect, row % 2 ? t.cardColor : t.surface);
    paintIcon(*p, g.icon, record, t);
    QFont font = option.font;
    auto text = [&](const QRect& cell, const QString& s, bool semiBold = false) {
      QFont f = font;
      if (semiBold) f.setWeight(QFont::DemiBold);
      p->setFont(f);
      p->setPen(t.onSurface);
      // Elided with the same font that draws, as the heavier weight is wider; tooltipAt gives the
      // full text.
      p->drawText(cell, Qt::AlignVCenter | Qt::AlignLeft,
                  QFontMetrics(f).elidedText(s, Qt::ElideRight, cell.width()));
    };
    text(g.name, cellText(record, ComputerCell::name), true);
    if (m_list.groupColumn()) text(g.group, cellText(record, ComputerCell::group));
    text(g.pcName, cellText(record, ComputerCell::pcName));
    // Status: a dot and the text.
    const bool online = model.onlineAt(row), checking = model.checkingAt(row);
    // The order matters: paused or checking wins over online, so a paused computer that is online
    // still gets the amber dot.
    const QColor dot = isTrue(record, "paused") || checking ? QColor(0xF5, 0x9E, 0x0B)
                       : online                             ? QColor(0x22, 0xA0, 0x5A)
                                                            : t.hintColor;
    p->setPen(Qt::NoPen);
    p->setBrush(dot);
    p->drawEllipse(QPoint(g.status.left() + 5, g.status.center().y()), 4, 4);
    text(g.status.adjusted(14, 0, 0, 0), model.statusAt(row));
    // The test asks whether there is a value, not whether it is true: no value draws nothing,
    // false a shield in the primary colour, true one in the error colour.
    if (const std::optional<bool> attention = backupBadgeNeedsAttention(record)) {
      const QColor shield = *attention ? t.error : t.primary;
      p->drawPixmap(QRect(g.badge.center().x() - 10, g.badge.center().y() - 10, 20, 20),
                    common::iconPixmap(QStringLiteral("shield"), shield, 20));
      QFont small = font;
      small.setPixelSize(9);
      small.setBold(true);
      p->setFont(small);
      p->setPen(t.onPrimary);
      p->drawText(QRect(g.badge.center().x() - 10, g.badge.center().y() - 10, 20, 20), Qt::AlignCenter,
                  QStringLiteral("K"));
    }
    paintActions(*p, g, record, font, t);
    p->restore();
  }

 private:
  static bool isTrue(const QJsonObject& record, const char* key) { return models::isTrueFlag(record, key); }

  void paintIcon(QPainter& p, const QRect& box, const QJsonObject& record,
                 const common::ThemeTokens& t) const {
    const QRect icon(box.left(), box.center().y() - kIconBox / 2, kIconBox, kIconBox);
    switch (platformIconOf(record)) {
      case PlatformIcon::windows: {
        paintWindowsMark(p, QRectF(icon.left() + 2.5, icon.top() + 2.5, 25, 25), t.primary);
        if (const std::optional<QString> badge = windowsBadge(windowsVersionOf(record))) {
          const int w = badge->size() == 1 ? 13 : badge->size() == 2 ? 17 : 21;
          // The badge sticks out 2 pixels past the icon's right and lower edge; its width grows
          // with the text, 17 pixels for two characters.
          const QRect b(icon.right() - w + 3, icon.bottom() - 13 + 3, w, 13);
          p.setPen(QPen(t.primary, 1));
          p.setBrush(t.surface);
          p.drawRoundedRect(b, 3, 3);
          QFont f = p.font();
          f.setPixelSize(8);
          f.setBold(true);
          p.setFont(f);
          p.setPen(t.primary);
          p.drawText(b, Qt::AlignCenter, *badge);
        }
        break;
      }
      case PlatformIcon::linuxLogo:
        // The 48-pixel image goes into a 24-pixel square, which leaves detail for a display scaled
        // to 200 percent.
        p.drawImage(icon.adjusted(3, 3, -3, -3), common::renderAsset(QStringLiteral("linux"), 48, 48));
        break;
      case PlatformIcon::apple:
        // This mark takes the text colour and so follows the theme, while the linux image keeps
        // its own colours.
        p.drawImage(icon.adjusted(3, 3, -3, -3),
                    tinted(common::renderAsset(QStringLiteral("mac"), 48, 48), t.onSurface));
        break;
      case PlatformIcon::generic:
        p.drawPixmap(icon.adjusted(3, 3, -3, -3),
                     common::iconPixmap(QStringLiteral("computer"), t.hintColor, 24));
        break;
    }
  }

  void paintActions(QPainter& p, const RowGeometry& g, const QJsonObject& record, const QFont& font,
                    const common::ThemeTokens& t) const {
    const ComputerListHooks& hooks = m_list.hooks();
    QFont f = font;
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    if (hooks.isThisComputer && hooks.isThisComputer(record)) {
      p.setPen(t.hintColor);
      p.drawText(g.connect, Qt::AlignCenter, QStringLiteral("This computer"));
    } else {
      // The hook is asked for an action just to see whether there is one; the action is dropped
      // uncalled. This happens while painting and on mouse moves, so the hook must be cheap and
      // start nothing by itself.
      const bool available = hooks.connectionAction && bool(hooks.connectionAction(record));
      p.setPen(Qt::NoPen);
      p.setBrush(available ? t.primary : t.raisedButtonDisabledBackground);
      p.drawRoundedRect(g.connect, t.buttonRadius, t.buttonRadius);
      p.setPen(available ? t.onPrimary : t.raisedButtonDisabledText);
      p.drawText(g.connect, Qt::AlignCenter,
                 hasHostUpdate(record) ? QStringLiteral("Updating") : QStringLiteral("Connect"));
    }
    // Grey here matches the release handler, which ignores the menu button while busy.
    const bool busy = hooks.busy && hooks.busy();
    p.drawPixmap(QRect(g.more.center().x() - 10, g.more.center().y() - 10, 20, 20),
                 common::iconPixmap(QStringLiteral("more_vert"), busy ? t.hintColor : t.onSurface, 20));
  }

  ComputerList& m_list;
};

}  // namespace

// Wide rows give fixed widths to icon, status, badge and actions and share the rest between the
// names; narrow rows put icon and names above, the remaining cells below. Without the group column
// its cell stays a null rectangle, which contains no point, so hit never reports it.
RowGeometry rowGeometry(const QRect& row, bool wide, bool groupColumn) {
  RowGeometry g;
  const QRect inner = row.adjusted(kPad, 0, -kPad, 0);
  if (wide) {
    int x = inner.left();
    g.icon = QRect(x, row.top(), kIconBox, row.height());
    x += kIconBox + 8;
    // 14 percent of the inner width, kept within 76 and 120: 700 gives 98, 976 gives 120.
    const int groupWidth = groupColumn ? std::clamp(inner.width() * 14 / 100, 76, 120) : 0;
    const int rest = inner.right() + 1 - x - groupWidth - kStatusWidth - kBadgeWidth - kActionsWidth - 4 * 8;
    // A row of 1000 without groups: 988 minus 50 minus 232 fixed minus 32 for gaps leaves 674,
    // split into 374 and 300; the actions then end at 988, the inner edge. A row too narrow leaves
    // 0 for both names.
    const std::vector<int> parts = split(std::max(rest, 0), {5, 4});
    g.name = QRect(x, row.top(), parts[0], row.height());
    x += parts[0] + 8;
    if (groupColumn) {
      g.group = QRect(x, row.top(), groupWidth, row.height());
      x += groupWidth + 8;
    }
    g.pcName = QRect(x, row.top(), parts[1], row.height());
    x += parts[1] + 8;
    g.status = QRect(x, row.top(), kStatusWidth, row.height());
    x += kStatusWidth + 8;
    g.badge = QRect(x, row.top(), kBadgeWidth, row.height());
    x += kBadgeWidth + 8;
    actionsCell(QRect(x, row.top(), kActionsWidth, row.height()), g);
    return g;
  }
  const int half = row.height() / 2;
  const QRect first(inner.left(), row.top(), inner.width(), half);
  const QRect second(inner.left(), row.top() + half, inner.width(), row.height() - half);
  g.icon = QRect(first.left(), first.top(), kIconBox, first.height());
  const int textLeft = first.left() + kIconBox + 8;
  const std::vector<int> names = split(first.right() + 1 - textLeft - 8, {1, 1});
  g.name = QRect(textLeft, first.top(), names[0], first.height());
  g.pcName = QRect(textLeft + names[0] + 8, first.top(), names[1], first.height());
  const int fixed = kStatusWidth + kBadgeWidth + kActionsWidth + 3 * 8;
  // The group's space is kept even when its column is off, so status, badge and actions stay in
  // place. With a row of 500 it is 488 - 50 - 256 = 182, and status starts at 240.
  const int groupWidth = std::max(second.right() + 1 - textLeft - fixed, 0);
  if (groupColumn) g.group = QRect(textLeft, second.top(), groupWidth, second.height());
  int x = textLeft + groupWidth + 8;
  g.status = QRect(x, second.top(), kStatusWidth, second.height());
  x += kStatusWidth + 8;
  g.badge = QRect(x, second.top(), kBadgeWidth, second.height());
  x += kBadgeWidth + 8;
  actionsCell(QRect(x, second.top(), kActionsWidth, second.height()), g);
  return g;
}

ComputerList::ComputerList(WindowContext& ctx, ComputerListHooks hooks, QWidget* parent)
    : QFrame(parent), m_ctx(ctx), m_hooks(std::move(hooks)), m_model(new ComputerListModel(this)) {
  setObjectName(QStringLiteral("computer-list-frame"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  m_headings = new QWidget;
  m_headings->setObjectName(QStringLiteral("computer-headings"));
  m_headings->setFixedHeight(32);
  for (const auto& [column, label] : std::initializer_list<std::pair<SortColumn, QString>>{
           {SortColumn::siteName, QStringLiteral("Name")},
           {SortColumn::groupName, QStringLiteral("Group")},
           {SortColumn::pcName, QStringLiteral("Computer Name")},
           {SortColumn::status, QStringLiteral("Status")}}) {
    auto* b = new QToolButton(m_headings);
    b->setObjectName(QStringLiteral("sort-") + sortKeyName(column));
    b->setText(label);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Right-to-left layout puts the sort icon after the text.
    b->setLayoutDirection(Qt::RightToLeft);
    b->setAutoRaise(true);
    // Copied because a structured binding cannot be captured by a lambda before C++20.
    const SortColumn c = column;
    connect(b, &QToolButton::clicked, this, [this, c] { m_model->pressHeading(c); });
    m_headingButtons.emplace_back(column, b);
  }
  column->addWidget(m_headings);
  auto* divider = new QFrame;
  divider->setObjectName(QStringLiteral("computer-headings-divider"));
  divider->setFixedHeight(1);
  column->addWidget(divider);
  m_body = new QStackedWidget;
  m_view = new QListView;
  m_view->setObjectName(QStringLiteral("computer-scroll"));
  m_view->setModel(m_model);
  m_view->setItemDelegate(new RowDelegate(*this));
  // Lets the view measure one row and use it for all, which holds as the height depends on the
  // width mode and not on the record.
  m_view->setUniformItemSizes(true);
  m_view->setSelectionMode(QAbstractItemView::NoSelection);
  // A scroll bar that came and went would change the viewport's width and shift the cells against
  // the headings.
  m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_view->setFrameShape(QFrame::NoFrame);
  // Without tracking, moves arrive only while a button is held, and the cursor would not follow
  // the cells.
  m_view->setMouseTracking(true);
  // Qt delivers a scroll area's mouse and tooltip events to its viewport, so the filter sits there
  // and not on the view.
  m_view->viewport()->installEventFilter(this);
  m_empty = new QLabel;
  m_empty->setObjectName(QStringLiteral("computer-list-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  m_body->addWidget(m_view);
  m_body->addWidget(m_empty);
  column->addWidget(m_body, 1);
  connect(m_model, &ComputerListModel::sortChanged, this, [this] {
    m_view->scrollToTop();
    syncHeadings();
  });
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { applyTheme(); });
  applyTheme();
  syncHeadings();
}

ComputerList::~ComputerList() = default;

// Measured on the frame, not on the viewport or a row, so painting, hit testing and headings
// switch layouts at the same width.
bool ComputerList::wide() const {
  return width() >= kWideFrom;
}

void ComputerList::setRows(std::shared_ptr<const FleetIndex> index, std::vector<int> rows,
                           const PresenceTests& presence, bool groupColumn, int generation,
                           const QString& emptyText) {
  m_groupColumn = groupColumn;
  m_model->setRows(std::move(index), std::move(rows), presence, generation);
  m_empty->setText(emptyText);
  // The cast gives both branches one pointer type; an empty model shows the text instead of the
  // view.
  m_body->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget*>(m_empty) : m_view);
  syncHeadings();
}

// A repaint is enough for the view, because the delegate reads status and presence from the model
// at paint time.
void ComputerList::refreshRows() {
  m_model->presenceChanged();
  m_view->viewport()->update();
}

void ComputerList::syncHeadings() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  for (const auto& [column, button] : m_headingButtons) {
    const bool current = m_model->sortColumn() == column;
    const bool down = current && m_model->descending();
    button->setVisible(column != SortColumn::groupName || m_groupColumn);
    button->setIcon(
        common::icon(current ? (down ? QStringLiteral("arrow_downward") : QStringLiteral("arrow_upward"))
                             : QStringLiteral("unfold_more"),
                     t.hintColor, 16));
    // The tooltip says Z–A for the current ascending column and A–Z in all other cases, including
    // a descending one.
    button->setToolTip(
        QStringLiteral("Sort %1 %2")
            .arg(button->text(), current && !down ? QStringLiteral("Z\u2013A") : QStringLiteral("A\u2013Z")));
  }
  layoutHeadings();
}

void ComputerList::applyTheme() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  setStyleSheet(
      QStringLiteral(
          "#computer-list-frame{border:1px solid %1;border-radius:8px;background:%2;}"
          "#computer-headings{background:%3;border-top-left-radius:8px;border-top-right-radius:8px;}"
          "#computer-headings QToolButton{font-weight:600;color:%4;}"
          "#computer-headings-divider{background:%1;}"
          "#computer-list-empty{color:%5;padding:24px;}"
          "#computer-scroll{background:%2;}")
          .arg(t.color.border.name(), t.surface.name(), t.hoverColor.name(), t.onSurface.name(),
               t.hintColor.name()));
  // The icons are drawn in a theme colour, so they are made anew; the rows read the tokens as they
  // paint and just need an update.
  syncHeadings();
  m_view->viewport()->update();
}

void ComputerList::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Rows change height between the layouts.
  m_view->doItemsLayout();
  layoutHeadings();
}

// Each heading over its column, from the rows' own geometry.
void ComputerList::layoutHeadings() {
  // Before the first layout the viewport may have no width; the frame's own is used then.
  const int width = m_view->viewport()->width() > 0 ? m_view->viewport()->width() : this->width();
  const RowGeometry g = rowGeometry(QRect(0, 0, width, 32), wide(), m_groupColumn);
  std::map<SortColumn, QRect> cells;
  if (wide()) {
    cells = {{SortColumn::siteName, g.name},
             {SortColumn::groupName, g.group},
             {SortColumn::pcName, g.pcName},
             {SortColumn::status, g.status}};
  } else {
    // One row of headings over both lines: Name, Group, Computer Name (double), Status.
    const int left = g.name.left(), right = g.connect.left() - 8;
    // In a row of 500 the headings run from 50 to 352: 302 pixels split into 60, 60, 120 and 62
    // with groups, or 75, 151 and 76 without.
    const std::vector<int> parts =
        m_groupColumn ? split(right - left, {1, 1, 2, 1}) : split(right - left, {1, 2, 1});
    int x = left, i = 0;
    for (SortColumn c :
         {SortColumn::siteName, SortColumn::groupName, SortColumn::pcName, SortColumn::status}) {
      // The counter moves on just for columns that are shown, so parts and headings stay paired.
      if (c == SortColumn::groupName && !m_groupColumn) continue;
      cells[c] = QRect(x, 0, parts[std::size_t(i)], 32);
      x += parts[std::size_t(i++)];
    }
  }
  for (const auto& [column, button] : m_headingButtons) {
    // A column missing from the map gets an empty rectangle here; that is the hidden group button.
    const QRect cell = cells[column];
    button->setGeometry(cell.left(), 2, std::min(cell.width(), button->sizeHint().width()), 28);
  }
}

// The point must be in viewport coordinates, as visualRect is. A point in the gap between two
// cells gives nothing, though it lies on a row.
std::optional<std::pair<int, ComputerCell>> ComputerList::hit(const QPoint& point) const {
  const QModelIndex index = m_view->indexAt(point);
  if (!index.isValid()) return std::nullopt;
  const RowGeometry g = rowGeometry(m_view->visualRect(index), wide(), m_groupColumn);
  const std::pair<QRect, ComputerCell> cells[] = {
      {g.connect, ComputerCell::connect}, {g.more, ComputerCell::more},     {g.name, ComputerCell::name},
      {g.group, ComputerCell::group},     {g.pcName, ComputerCell::pcName}, {g.status, ComputerCell::status},
      {g.badge, ComputerCell::badge},     {g.icon, ComputerCell::icon}};
  for (const auto& [rect, cell] : cells)
    if (rect.contains(point)) return std::make_pair(index.row(), cell);
  return std::nullopt;
}

QRect ComputerList::cellRect(const QString& id, ComputerCell cell) const {
  for (int row = 0; row < m_model->rowCount(); ++row) {
    if (m_model->at(row).id != id) continue;
    const QRect rect = m_view->visualRect(m_model->index(row));
    // A row scrolled out of view gives a null rectangle, like an unknown id; a row partly in view
    // gives the whole cell.
    if (!rect.isValid() || !m_view->viewport()->rect().intersects(rect)) return {};
    const RowGeometry g = rowGeometry(rect, wide(), m_groupColumn);
    switch (cell) {
      case ComputerCell::icon:
        return g.icon;
      case ComputerCell::name:
        return g.name;
      case ComputerCell::group:
        return g.group;
      case ComputerCell::pcName:
        return g.pcName;
      case ComputerCell::status:
        return g.status;
      case ComputerCell::badge:
        return g.badge;
      case ComputerCell::connect:
        return g.connect;
      case ComputerCell::more:
        return g.more;
    }
  }
  return {};
}

QString ComputerList::tooltipAt(const QPoint& point) const {
  const auto h = hit(point);
  if (!h) return {};
  const QJsonObject& record = m_model->at(h->first).record;
  switch (h->second) {
    case ComputerCell::name:
    case ComputerCell::group:
    case ComputerCell::pcName:
      return cellText(record, h->second);
    case ComputerCell::status:
      return m_model->statusAt(h->first);
    case ComputerCell::icon:
      switch (platformIconOf(record)) {
        case PlatformIcon::windows:
          return windowsLabel(windowsVersionOf(record));
        case PlatformIcon::linuxLogo:
          return QStringLiteral("Linux");
        default:
          return {};
      }
    case ComputerCell::badge:
      if (const std::optional<bool> attention = backupBadgeNeedsAttention(record))
        return *attention ? QStringLiteral("Wrenfold needs attention: open modules for details")
                          : QStringLiteral("Wrenfold enabled");
      return {};
    case ComputerCell::more:
      return QStringLiteral("More options");
    case ComputerCell::connect:
      return {};
  }
  return {};
}

// Returning true keeps an event from the view; the cases that break let the view handle it as
// well.
bool ComputerList::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_view->viewport()) return QFrame::eventFilter(watched, event);
  // Names connect, the group cell opens groups and the badge opens modules. An empty function
  // means there is nothing to do; the mouse move case tests for that, so the cursor and the double
  // click agree on these cells.
  auto actionOf = [&](int row, ComputerCell cell) -> std::function<void()> {
    const QJsonObject& record = m_model->at(row).record;
    switch (cell) {
      case ComputerCell::name:
      case ComputerCell::pcName:
        return m_hooks.connectionAction ? m_hooks.connectionAction(record) : nullptr;
      case ComputerCell::group:
        return m_groupColumn && m_hooks.groupsAction ? m_hooks.groupsAction(record) : nullptr;
      case ComputerCell::badge:
        return backupBadgeNeedsAttention(record) && m_hooks.modulesAction ? m_hooks.modulesAction(record)
                                                                          : nullptr;
      default:
        return nullptr;
    }
  };
  switch (event->type()) {
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit(e->position().toPoint());
      if (!h || e->button() != Qt::LeftButton) break;
      // Held by value, so it stays valid if a hook replaces the rows while it runs.
      const QJsonObject record = m_model->at(h->first).record;
      if (h->second == ComputerCell::connect && !(m_hooks.isThisComputer && m_hooks.isThisComputer(record))) {
        if (auto act = m_hooks.connectionAction ? m_hooks.connectionAction(record) : nullptr) act();
        // The click ends here even when there was no action to run, as with a disabled button.
        return true;
      }
      if (h->second == ComputerCell::more) {
        if (!(m_hooks.busy && m_hooks.busy()) && m_hooks.openMenu) {
          const RowGeometry g =
              rowGeometry(m_view->visualRect(m_model->index(h->first)), wide(), m_groupColumn);
          m_hooks.openMenu(record, m_view->viewport()->mapToGlobal(g.more.bottomRight()));
        }
        return true;
      }
      break;
    }
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit(e->position().toPoint());
      if (!h) break;
      if (auto act = actionOf(h->first, h->second)) act();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit(e->position().toPoint());
      const bool actionable = h && (actionOf(h->first, h->second) || h->second == ComputerCell::more ||
                                    (h->second == ComputerCell::connect && m_hooks.connectionAction &&
                                     m_hooks.connectionAction(m_model->at(h->first).record)));
      m_view->viewport()->setCursor(actionable ? Qt::PointingHandCursor : Qt::ArrowCursor);
      break;
    }
    case QEvent::ToolTip: {
      auto* e = static_cast<QHelpEvent*>(event);
      const QString tip = tooltipAt(e->pos());
      // An empty tip takes away the one still showing from the cell before.
      if (tip.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(e->globalPos(), tip, m_view->viewport());
      return true;
    }
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace app::technician
