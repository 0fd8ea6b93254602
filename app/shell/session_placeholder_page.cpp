/*
 * Builds a static page that centres an icon, the formatted peer id and a translated title. The
 * window type picks icon and title through kindOf; colours are read from the theme once, while the
 * page is built.
 */
#include "shell/session_placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/formatter/id_formatter.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"

namespace app::desktop {

namespace {

// Both pointers refer to string literals, so a Kind can be copied and returned freely. The title
// is the text passed to translate(), not the final wording.
struct Kind {
  const char* icon;
  const char* title;
};

Kind kindOf(WindowType type) {
  switch (type) {
    case WindowType::FileTransfer:
      return {"folder", "File Transfer"};
    case WindowType::ViewCamera:
      return {"videocam", "View Camera"};
    case WindowType::PortForward:
      return {"link", "Port Forward"};
    case WindowType::Terminal:
      return {"terminal", "Terminal"};
    default:
      return {"desktop_windows", "Remote Desktop"};
  }
}

}  // namespace

// The page is returned without a parent, so the caller must take ownership. The raw id is kept in
// the "peerId" property, since the label shows it formatted.
QWidget* sessionPlaceholderPage(WindowContext& ctx, WindowType type, const QString& peerId) {
  const Kind kind = kindOf(type);
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("sessionPlaceholder"));
  page->setProperty("peerId", peerId);
  auto* column = new QVBoxLayout(page);
  // This stretch and the one at the end share the spare height, which keeps the column centred.
  column->addStretch();
  auto* icon = new QLabel;
  icon->setPixmap(common::iconPixmap(QString::fromLatin1(kind.icon), t.hintColor, 56));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* id = new QLabel(common::formatID(peerId));
  QFont f = id->font();
  f.setPixelSize(22);
  f.setBold(true);
  id->setFont(f);
  // The remote window's pages stand on black: the id takes the hint colour there too.
  id->setStyleSheet(QStringLiteral("color:%1;").arg(t.hintColor.name()));
  column->addWidget(id, 0, Qt::AlignHCenter);
  auto* what = new QLabel(common::translate(ctx, QString::fromLatin1(kind.title)));
  what->setStyleSheet(QStringLiteral("color:%1;").arg(t.hintColor.name()));
  column->addWidget(what, 0, Qt::AlignHCenter);
  column->addStretch();
  return page;
}

}  // namespace app::desktop
