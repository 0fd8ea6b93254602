// A layout that places its items in rows, left to right, wrapping to a new row
// when the next item does not fit; no spacing unless given.
#pragma once

#include <QLayout>
#include <QList>

namespace app::address_book {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // The height the items take in `rect`; places them when `apply`.
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> m_items;
  int m_gap;
};

}  // namespace app::address_book
