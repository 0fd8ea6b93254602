// The side page of a file-transfer connection: what the connecting side did
// with this computer's files, one card per entry, or a notice while none.
#pragma once

#include <QWidget>

#include "core/call_scope.h"

class QScrollArea;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::cm {

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  explicit FileTransferLogPage(WindowContext& ctx, QWidget* parent = nullptr);
  // The cards shown (0 with the notice).
  int rowCount() const;

 private:
  void rebuild();
  QWidget* row(int index);

  WindowContext& m_ctx;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_content = nullptr;
  bool m_dirty = false;
  models::CallScope m_scope;
};

}  // namespace app::cm
