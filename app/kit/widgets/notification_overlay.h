// Notifications at the top of a window's area that stay until closed: each a
// card with the caller's content and a close button; the caller's on-close
// action runs once, however the card closes.
//
// Use:
//   auto close = overlay.show(content, [] { /* closed */ });
//   close();            // or the card's own close button, or overlay.closeAll()
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QWidget;
class QFrame;

namespace app {
class WindowContext;
}

namespace app::common {

class NotificationOverlay : public QObject {
  Q_OBJECT
 public:
  NotificationOverlay(WindowContext& ctx, QWidget* host);
  ~NotificationOverlay() override;

  using Close = std::function<void()>;
  // `content` becomes the card's; answers the function that closes it.
  Close show(QWidget* content, std::function<void()> onClose = {});
  void closeAll();
  int count() const { return int(m_cards.size()); }
  // Space kept free above the cards (a tab bar of the host).
  void setTopOffset(int pixels);
  // The card of the i-th shown notification, oldest first.
  QFrame* card(int i) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Card {
    QPointer<QFrame> frame;
    std::function<void()> onClose;
    int id;
  };
  void close(int id);
  void place();
  void restyle(QFrame* frame) const;

  WindowContext& m_ctx;
  QPointer<QWidget> m_host;
  QPointer<QWidget> m_column;
  std::vector<Card> m_cards;
  int m_nextId = 1;
  int m_top = 0;
};

}  // namespace app::common
