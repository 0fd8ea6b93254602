// A tag chip of the address book: a dot in the tag's colour (none for
// "Untagged", whose text is translated) and the name; filled with the colour,
// in white, while the tag is selected. A click runs the tap action; when the
// chip offers its menu, a right click or a long press opens "Rename", "Change
// Color" and "Delete" for the tag.
#pragma once

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "core/call_scope.h"

class QTimer;

namespace app {
class WindowContext;
}

namespace app::common {
class PopupMenu;
}

namespace app::address_book {

class AddressBookTag : public QWidget {
  Q_OBJECT

 public:
  AddressBookTag(WindowContext& ctx, QString name, const QStringList& selection, std::function<void()> onTap,
                 bool showActionMenu, QWidget* parent = nullptr);

  const QString& name() const { return m_name; }
  bool selected() const { return m_selected; }
  QColor color() const { return m_color; }
  QString shownText() const { return m_text; }
  // The tag's menu at a global position (what a right click opens).
  void openMenu(QPoint globalPos);
  QPointer<common::PopupMenu> menu;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowContext& m_ctx;
  QString m_name;
  QString m_text;
  QColor m_color;
  bool m_selected;
  std::function<void()> m_onTap;
  bool m_showActionMenu;
  QTimer* m_longPress;
  bool m_longPressed = false;
  models::CallScope m_scope{m_ctx};
};

// The tag's menu actions on the current book: a rename dialog, a colour
// choice and a confirmation before deleting.
void renameTagDialog(WindowContext& ctx, const QString& tag);
void changeTagColorDialog(WindowContext& ctx, const QString& tag);
void deleteTagDialog(WindowContext& ctx, const QString& tag);

}  // namespace app::address_book
