/*
 * Small factories and stylers shared by the technician dialogs. The factories return widgets
 * without a parent, which the caller must place in a layout or dialog. Theme colours are written
 * into style sheets at the moment of the call, so a later theme change shows only after calling
 * again.
 */
#include "features/technician/view/dialog_parts.h"

#include <QComboBox>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollArea>
#include <optional>

#include "core/window_context.h"
#include "kit/theme.h"

namespace app::technician {

QLabel* pcDialogTitle(const QString& text, const QString& name) {
  auto* title = new QLabel(text);
  title->setObjectName(name);
  // Keeps markup in a title from being rendered, which QLabel's default format might do.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
  return title;
}

QLabel* errorText(WindowContext& ctx, const QString& name) {
  QLabel* label = plainLabel(QString(), name);
  label->setVisible(false);
  setErrorText(ctx, label, std::nullopt);
  return label;
}

// No text and an empty string both hide the label. Pass real text only once the label sits in a
// parent, as showing a parentless widget opens it as a window.
void setErrorText(WindowContext& ctx, QLabel* label, const std::optional<QString>& text) {
  label->setText(text.value_or(QString()));
  label->setVisible(text.has_value() && !text->isEmpty());
  label->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(ctx.theme().tokens().error.name()));
}

QProgressBar* thinBar(const QString& name) {
  auto* bar = new QProgressBar;
  bar->setObjectName(name);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  // Equal limits of 0 make Qt show a busy bar with no percentage.
  bar->setRange(0, 0);
  return bar;
}

QScrollArea* dialogScroll(const QString& name) {
  auto* scroll = new QScrollArea;
  if (!name.isEmpty()) scroll->setObjectName(name);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Content wider than the area is cut off, so rows need to wrap or fit.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea{background:transparent;}"
                     "QScrollArea > QWidget > QWidget{background:transparent;}"));
  return scroll;
}

// Relies on the content having an explicit minimum width, which setFixedWidth() provides: 420
// gives 420 plus left and right padding. Without one, only the padding counts.
void fitDialogToContent(QWidget* dialog, QWidget* content) {
  const QMargins padding = common::dialogContentPadding(true);
  dialog->setMinimumWidth(content->minimumWidth() + padding.left() + padding.right());
}

void themedChoice(WindowContext& ctx, QComboBox* box) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  box->setMinimumHeight(34);
  box->setStyleSheet(
      QStringLiteral("QComboBox{border:1px solid %1;border-radius:8px;padding-left:10px;"
                     "background:transparent;color:%2;}"
                     "QComboBox::drop-down{border:none;width:26px;}"
                     "QComboBox QAbstractItemView{background:%3;color:%2;}")
          .arg(ctx.theme().color().border2.name(), t.onSurface.name(), t.popupMenuBackground.name()));
}

void themedList(WindowContext& ctx, QListWidget* list) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  // The numbers, not their order in the text, pick the colours: %1 border, %2 text (used twice),
  // %3 selected row.
  list->setStyleSheet(
      QStringLiteral("QListWidget{background:transparent;color:%2;border:1px solid %1;border-radius:6px;}"
                     "QListWidget::item{padding:5px 8px;}"
                     "QListWidget::item:selected{background:%3;color:%2;}")
          .arg(ctx.theme().color().border.name(), t.onSurface.name(), t.hoverColor.name()));
}

}  // namespace app::technician
