// The brand mark of the edition's pages: the application icon at a given size,
// labelled "Glimmerstead" for assistive tools.
#pragma once

#include <QLabel>

namespace app::common {

class GlimmersteadBrand : public QLabel {
 public:
  explicit GlimmersteadBrand(double size, QWidget* parent = nullptr);
};

}  // namespace app::common
