#include "kit/widgets/session_dialog_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "core/session_tag.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"

namespace app::desktop::widgets {

QWidget* dialogIconTitle(const QString& iconName, const QColor& color, const QString& text, int iconSize,
                         int gap) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  row->addStretch();
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("dialogTitleIcon"));
  icon->setProperty("iconName", iconName);
  icon->setPixmap(common::iconPixmap(iconName, color, iconSize));
  row->addWidget(icon);
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("dialogTitle"));
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(19);
  label->setFont(font);
  row->addWidget(label);
  row->addStretch();
  return title;
}

QLabel* dialogText(const QString& text, int pixelSize) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  return label;
}

void accentButton(WindowContext& ctx, QPushButton* button) {
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  button->setProperty("accent", true);
  if (button->property("kind").toString() == QLatin1String("outlined")) {
    const QString primary = ctx.theme().tokens().raisedButtonBackground.name(QColor::HexRgb);
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:1px solid %1;}QPushButton:focus{border:2px solid %1;}")
            .arg(primary));
  }
}

QString sessionDialogTag(const QUuid& sessionId, const QString& suffix) {
  return models::sessionTag(sessionId, suffix);
}

}  // namespace app::desktop::widgets
