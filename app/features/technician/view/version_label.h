// The version at the foot of the technician page, which is also the control
// that checks for updates: "Version " and the app's version once known.
#pragma once

#include <QPushButton>
#include <functional>

namespace app::technician {

class GlimmersteadVersionLabel : public QWidget {
 public:
  GlimmersteadVersionLabel(std::function<void()> action, QWidget* parent = nullptr);
  QPushButton* button() const { return m_button; }

 private:
  QPushButton* m_button;
};

}  // namespace app::technician
