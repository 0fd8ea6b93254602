// An underlined text that acts on a click, with the pointing-hand cursor.
#pragma once

#include <QLabel>
#include <functional>

namespace app::desktop::widgets {

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  LinkLabel(const QString& text, std::function<void()> onClick, int pixelSize = 14,
            QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> m_onClick;
};

}  // namespace app::desktop::widgets
