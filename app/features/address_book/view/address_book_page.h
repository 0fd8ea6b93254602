// The page of the "Address book" peer tab: the sign-in button while signed
// out, the network-error view while the account server cannot be reached, and
// otherwise the book selector, the tag panel with its menu, the access line of
// a shared book, the error banners and the current book's peers view. It keeps
// no state but the menu anchor; it rebuilds from the models when they change.
#pragma once

#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>
#include <vector>

#include "core/call_scope.h"

class QLineEdit;
class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class PopupMenu;
}

namespace app::address_book {

class AddressBookPage : public QWidget {
  Q_OBJECT

 public:
  // Takes `peersView` over and shows it beside (or below) its panel.
  AddressBookPage(WindowContext& ctx, QWidget* peersView, QWidget* parent = nullptr);
  ~AddressBookPage() override;

  // The tag menu at the anchor (what the header's button opens).
  void showTagMenu();
  // The book selector's list, opened; none while closed.
  void openSelector();
  QPointer<QWidget> selectorPopup;
  QPointer<common::PopupMenu> tagMenu;
  // The books the open selector lists for `search`, in order, with the divider as "".
  static QStringList selectorEntries(const QStringList& names, const QString& search);
  // The portrait tag panel's highest size for a window of `height`.
  static int portraitTagPanelMax(int height) { return std::max(height / 6, 100); }
  void rebuildNow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRebuild();
  QWidget* buildPanel(bool portrait);
  QWidget* buildSelector(bool portrait);
  QWidget* buildTagHeader(bool legacyTop);
  QWidget* buildTags(bool portrait);
  QWidget* buildPermission();

  WindowContext& m_ctx;
  QPointer<QWidget> m_peersView;
  QVBoxLayout* m_root;
  QWidget* m_content = nullptr;
  QPoint m_menuAnchor;
  bool m_rebuildDue = false;
  std::vector<QPropertyNotifier> m_watch;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::address_book
