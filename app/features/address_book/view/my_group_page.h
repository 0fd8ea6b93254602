// The page of the "Accessible devices" peer tab: the sign-in button while
// signed out, else a search field over the account's users and device groups,
// which filter the peers view beside them when picked (picked again: all).
#pragma once

#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>
#include <vector>

#include "core/call_scope.h"

class QListWidget;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::address_book {

class MyGroupPage : public QWidget {
  Q_OBJECT

 public:
  MyGroupPage(WindowContext& ctx, QWidget* peersView, QWidget* parent = nullptr);
  QListWidget* list() const { return m_list; }
  void rebuildNow();

 private:
  void fillList();

  WindowContext& m_ctx;
  QPointer<QWidget> m_peersView;
  QVBoxLayout* m_root;
  QWidget* m_content = nullptr;
  QListWidget* m_list = nullptr;
  bool m_rebuildDue = false;
  std::vector<QPropertyNotifier> m_watch;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::address_book
