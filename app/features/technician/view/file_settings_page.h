// The File page of the technician's settings: the folders new file-transfer
// windows start in, on this Mac and on the remote computer.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "core/call_scope.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace app {
class WindowContext;
}

namespace app::technician {

class GlimmersteadFileSettings : public QWidget {
  Q_OBJECT

 public:
  explicit GlimmersteadFileSettings(WindowContext& ctx, QWidget* parent = nullptr);
  ~GlimmersteadFileSettings() override;

  // Shows the system's folder chooser and hands over the chosen folder, if any.
  // Replaceable for tests.
  std::function<void(QWidget* parent, std::function<void(QString)> chosen)> chooseFolder;

  bool loading() const { return m_loading; }
  bool saving() const { return m_saving; }
  bool saved() const { return m_saved; }
  void save();

 private:
  QCoro::Task<void> resolveDownloads();
  QCoro::Task<void> writeFolders();
  void sync();

  WindowContext& m_ctx;
  QLineEdit* m_local;
  QToolButton* m_browse;
  QComboBox* m_remote;
  QLabel* m_error;
  QLabel* m_savedMark;
  QPushButton* m_save;
  bool m_loading = true;
  bool m_saving = false;
  bool m_saved = false;
  std::optional<QString> m_errorText;
  models::CallScope m_scope;
};

}  // namespace app::technician
