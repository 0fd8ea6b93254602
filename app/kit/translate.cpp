/*
 * Passes a text to the core with the window's locale name; a "Failed to" text is split at ": ",
 * translated piece by piece and joined again in order.
 */
#include "kit/translate.h"

#include <QStringList>

#include "core/window_context.h"

namespace app::common {

QString translate(WindowContext& ctx, const QString& text) {
  const QString separator = QStringLiteral(": ");
  if (text.startsWith(QLatin1String("Failed to")) && text.contains(separator)) {
    QStringList pieces = text.split(separator);
    for (QString& piece : pieces) piece = translate(ctx, piece);
    return pieces.join(separator);
  }
  return ctx.platformFFI().translate(text, ctx.localeName());
}

}  // namespace app::common
