/*
 * Draws the suggestion drop-down and turns a click on a row into the caller's onSelect.
 * IdSuggestionList holds a scroll area whose rows are thrown away and rebuilt by each
 * setSuggestions call, either as one busy bar or as one AutocompletePeerTile per peer. A tile
 * copies its peer and reads theme and tag colours while it is built, so a change in them reaches
 * the rows with the next setSuggestions.
 */
#include "features/home/view/id_suggestions.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/home/model/all_peers_loader.h"
#include "features/home/view/peer_card.h"
#include "kit/assets.h"
#include "kit/display.h"
#include "kit/formatter/id_formatter.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/peer_tab_model.h"

namespace app::desktop::widgets {

namespace {

// Side of the platform square as well as the tile's height. The list's height comes from
// models::autocompleteListHeight, which can't see this constant, so check that function when
// changing it.
constexpr int kRowHeight = 42;
constexpr int kMaxTags = 25;

// Alpha goes out as a fraction, which Qt style sheets accept in rgba(): 127 of 255 becomes about
// 0.498.
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Cuts a label's text to its width with an ellipsis.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Keeps the whole text aside, because elide() overwrites the label's own text with the cut one.
  // Cutting afresh from m_full gives a label its letters back when it grows wider.
  void setFullText(const QString& text) {
    m_full = text;
    setToolTip(QString());
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
  QString m_full;
};

ElidedLabel* elided(const QString& text, int pointSize, const QColor& color, bool bold = false) {
  auto* l = new ElidedLabel;
  QFont f = l->font();
  f.setPointSize(pointSize);
  f.setBold(bold);
  l->setFont(f);
  l->setMinimumWidth(0);
  // With Ignored the layout doesn't ask for the text's width. Otherwise cutting the text would
  // change the size hint, and with it the width the text was cut to.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(color)));
  l->setFullText(text);
  return l;
}

}  // namespace

AutocompletePeerTile::AutocompletePeerTile(WindowContext& ctx, const models::Peer& peer,
                                           std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent), m_peer(peer), m_onSelect(std::move(onSelect)) {
  setObjectName(QStringLiteral("suggestion"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kRowHeight);
  if (!peer.tags.isEmpty())
    setToolTip(common::translate(ctx, QStringLiteral("Tags")) + QStringLiteral(": ") +
               peer.tags.join(QStringLiteral(", ")));
  models::PeerLists& lists = models::PeerLists::of(ctx);
  // Looks up colours for the first 25 tags at most, while the tooltip above lists them all.
  for (const QString& tag : peer.tags.mid(0, kMaxTags))
    m_tagColors.push_back(lists.ab.getCurrentAbTagColor(tag));

  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* square = new QWidget;
  square->setObjectName(QStringLiteral("platformSquare"));
  square->setFixedSize(kRowHeight, kRowHeight);
  square->setAttribute(Qt::WA_StyledBackground);
  square->setStyleSheet(
      QStringLiteral(
          "QWidget#platformSquare{background:%1;border-top-left-radius:5px;border-bottom-left-radius:5px;}")
          .arg(css(common::str2color(peer.id + peer.platform, 127))));
  auto* squareLayout = new QVBoxLayout(square);
  squareLayout->setContentsMargins(3, 3, 3, 3);
  squareLayout->addWidget(common::getPlatformImage(peer.platform, 30), 0, Qt::AlignCenter);
  row->addWidget(square);

  auto* right = new QWidget;
  right->setObjectName(QStringLiteral("suggestionText"));
  right->setAttribute(Qt::WA_StyledBackground);
  right->setStyleSheet(QStringLiteral("QWidget#suggestionText{background:%1;border-top-right-radius:5px;"
                                      "border-bottom-right-radius:5px;}")
                           .arg(css(t.background)));
  auto* lines = new QVBoxLayout(right);
  lines->setContentsMargins(10, 2, 4, 2);
  lines->setSpacing(0);
  auto* first = new QHBoxLayout;
  first->setSpacing(0);
  first->addWidget(getOnline(ctx, peer.online, 8));
  const QColor text = t.titleSmall.color.isValid() ? t.titleSmall.color : t.onSurface;
  // An alias takes the place of the formatted ID, and the raw ID then follows in brackets. The
  // stretches of 3 and 2 share the width left by the online dot, about 60 to 40 percent.
  ElidedLabel* name = elided(peer.alias.isEmpty() ? common::formatID(peer.id) : peer.alias, 12, text, true);
  name->setObjectName(QStringLiteral("suggestionName"));
  first->addWidget(name, 3);
  if (!peer.alias.isEmpty()) {
    QColor dim = t.titleLarge.color.isValid() ? t.titleLarge.color : t.onSurface;
    dim.setAlphaF(0.6);
    ElidedLabel* id = elided(QStringLiteral("(") + peer.id + QStringLiteral(")"), 11, dim);
    id->setObjectName(QStringLiteral("suggestionId"));
    id->setContentsMargins(5, 0, 5, 0);
    first->addWidget(id, 2);
  }
  lines->addLayout(first);
  // The @ appears when both parts are known: "ann" and "mac" give "ann@mac", "mac" alone stays
  // "mac", and two empty parts leave the line blank.
  const QString at = !peer.username.isEmpty() && !peer.hostname.isEmpty() ? QStringLiteral("@") : QString();
  ElidedLabel* who = elided(peer.username + at + peer.hostname, 11, text);
  who->setObjectName(QStringLiteral("suggestionUserHost"));
  lines->addWidget(who);
  row->addWidget(right, 1);
}

// A release outside the tile does nothing, so a press can be called off by dragging away. The
// callback comes last because it may rebuild the list and detach this very tile.
void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect)
    m_onSelect();
}

void AutocompletePeerTile::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_tagColors.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  TagPainter(m_tagColors, 3).paint(painter, QPointF(width() - 10, 5));
}

IdSuggestionList::IdSuggestionList(WindowContext& ctx, QWidget* parent) : QFrame(parent), m_ctx(ctx) {
  setObjectName(QStringLiteral("idSuggestions"));
  setFixedWidth(319);
  setStyleSheet(QStringLiteral("QFrame#idSuggestions{background:%1;border-radius:5px;}")
                    .arg(css(ctx.theme().tokens().cardColor)));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 77));
  shadow->setBlurRadius(5);
  shadow->setOffset(0, 1);
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("suggestionScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  m_rows = new QWidget;
  m_rows->setAutoFillBackground(false);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(5, 5, 5, 0);
  m_rowsLayout->setSpacing(5);
  scroll->setWidget(m_rows);
  column->addWidget(scroll);
  // Starts hidden. setSuggestions fills and sizes the list but doesn't show it, so that is left to
  // the owner.
  hide();
}

void IdSuggestionList::setSuggestions(const std::vector<models::Peer>& suggestions, bool loading,
                                      std::function<void(const models::Peer&)> onSelect) {
  // A row may be the one whose click got here.
  while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      // Detaching at once keeps the old row out of tiles(), while deleteLater keeps the object
      // alive until its click handler has returned.
      row->setParent(nullptr);
      row->deleteLater();
    }
    // takeAt hands over ownership of the layout item, which is separate from its widget.
    delete item;
  }
  m_spinner = loading;
  if (loading) {
    auto* box = new QWidget;
    box->setFixedHeight(80);
    auto* centre = new QVBoxLayout(box);
    auto* spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("suggestionSpinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 4);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    m_rowsLayout->addWidget(box);
    setFixedHeight(80);
    return;
  }
  // Both onSelect and the peer are captured by copy, so a row doesn't depend on the caller's
  // vector after this call.
  for (const models::Peer& peer : suggestions)
    m_rowsLayout->addWidget(new AutocompletePeerTile(m_ctx, peer, [onSelect, peer] { onSelect(peer); }));
  m_rowsLayout->addStretch();
  setFixedHeight(models::autocompleteListHeight(int(suggestions.size())));
}

QList<AutocompletePeerTile*> IdSuggestionList::tiles() const {
  return m_rows->findChildren<AutocompletePeerTile*>();
}

}  // namespace app::desktop::widgets
