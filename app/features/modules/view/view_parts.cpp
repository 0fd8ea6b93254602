/*
 * Builds the small widgets and status colours that the modules' screens share. The widgets come
 * back without a parent, so the caller has to place them in a layout or give them an owner. Theme
 * colours are written into style sheets as fixed values, so a widget keeps the look it was built
 * with until it is built again.
 */
#include "features/modules/view/view_parts.h"

#include <QFrame>
#include <QLayout>
#include <QProgressBar>
#include <optional>

#include "core/window_context.h"
#include "kit/theme.h"

namespace app::modules {

QLabel* sectionTitle(const QString& text) {
  return plainLabel(text, {}, 15, true);
}

QLabel* errorLabel(WindowContext& ctx, const QString& text, const QString& name) {
  QLabel* label = plainLabel(text, name);
  label->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(ctx.theme().tokens().error.name()));
  return label;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color:palette(mid);"));
  return line;
}

QFrame* card(WindowContext& ctx, const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name.isEmpty() ? QStringLiteral("modulesCard") : name);
  // QLabel is a QFrame too: without the object name in the selector, labels inside the card would
  // get its border.
  frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                           .arg(frame->objectName(), ctx.theme().tokens().cardColor.name(),
                                ctx.theme().tokens().dialogBorder.name()));
  return frame;
}

QProgressBar* thinBar(const QString& name, std::optional<double> fraction) {
  auto* bar = new QProgressBar;
  bar->setObjectName(name);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  if (fraction) {
    bar->setRange(0, 1000);
    // Thousandths are the finest step: 0.4567 becomes 456.
    bar->setValue(int(*fraction * 1000));
  } else {
    bar->setRange(0, 0);
  }
  return bar;
}

QColor warningColour(WindowContext& ctx) {
  return ctx.theme().isDark() ? QColor(0xF0, 0xB4, 0x29) : QColor(0xA8, 0x62, 0x00);
}

QColor goodColour(WindowContext& ctx) {
  return ctx.theme().isDark() ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32);
}

}  // namespace app::modules
