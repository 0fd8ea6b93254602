// A scroll bar as the canvas model's axis; once the bar is gone it reads 0 and
// moves nothing.
#pragma once

#include <QPointer>
#include <QScrollBar>

#include "features/remote_desktop/model/canvas_model.h"

namespace app::desktop::widgets {

class ScrollBarAxis final : public models::ScrollAxis {
 public:
  explicit ScrollBarAxis(QScrollBar* bar) : m_bar(bar) {}

  int value() const override { return m_bar ? m_bar->value() : 0; }
  int minimum() const override { return m_bar ? m_bar->minimum() : 0; }
  int maximum() const override { return m_bar ? m_bar->maximum() : 0; }
  int pageStep() const override { return m_bar ? m_bar->pageStep() : 0; }
  void setValue(int value) override {
    if (m_bar) m_bar->setValue(value);
  }

 private:
  QPointer<QScrollBar> m_bar;
};

}  // namespace app::desktop::widgets
