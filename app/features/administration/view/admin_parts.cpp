/*
 * Builds and clears the small widgets that the administration views share. The functions keep no
 * state of their own; tabPage() and rowCard() return widgets without a parent, so the caller must
 * place them in a layout or a parent that then owns them. tabPage() and emptyLayout() share a
 * convention: the last item of a rows layout is a stretch that must stay last.
 */
#include "features/administration/view/admin_parts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"

namespace app::administration {

void showError(WindowContext& ctx, QLabel* label, const std::optional<QString>& text) {
  label->setText(text.value_or(QString()));
  label->setVisible(text.has_value());
  label->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(ctx.theme().tokens().error.name()));
}

QScrollArea* tabPage(const QString& name, QVBoxLayout*& rows) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral(
      "QScrollArea{background:transparent;}QScrollArea > QWidget > QWidget{background:transparent;}"));
  auto* body = new QWidget;
  rows = new QVBoxLayout(body);
  rows->setContentsMargins(12, 12, 12, 12);
  rows->setSpacing(8);
  // Keeps the rows at the top of a tall page; new rows have to be inserted before it, not
  // appended.
  rows->addStretch();
  scroll->setWidget(body);
  return scroll;
}

QFrame* rowCard(WindowContext& ctx, const QString& name, const QString& title, const QString& subtitle,
                QLayout* end, const QString& iconName) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* card = new QFrame;
  card->setObjectName(name);
  // The selector carries the object name because QLabel is itself a QFrame: a bare QFrame rule
  // would draw a border round each label too.
  card->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                          .arg(name, t.cardColor.name(), t.color.border.name()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  if (!iconName.isEmpty()) {
    auto* icon = new QLabel;
    icon->setPixmap(common::icon(iconName, t.onSurface, 22).pixmap(22, 22));
    row->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(plainLabel(title, QStringLiteral("rowTitle"), 14, true));
  QLabel* sub = plainLabel(subtitle, QStringLiteral("rowSubtitle"), 12);
  sub->setStyleSheet(sub->styleSheet() + QStringLiteral("color:%1;").arg(t.hintColor.name()));
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  if (end) row->addLayout(end);
  return card;
}

void emptyLayout(QLayout* layout) {
  // Stops at one item, which leaves the trailing stretch from tabPage() in place.
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* w = item->widget()) {
      // Deleted later: it may be the sender of the signal being handled.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // Deleting a widget's layout item leaves the widget alone, hence the separate deleteLater()
    // above.
    delete item;
  }
}

}  // namespace app::administration
