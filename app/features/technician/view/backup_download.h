// Saving one cloud backup to a file the technician chooses: the runner's save
// panel, the stream under a progress dialog that nothing but the flow closes,
// then the completion dialog with "Open Folder". A failure reaches the caller
// after the progress dialog has closed.
#pragma once

#include <QJsonObject>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

class BackupProgress;

// The download's two dialogs: progress over the holder (closed through
// `closer`, which the builder fills in) and completion of the saved file.
QCoro::Task<std::optional<QVariant>> showBackupProgress(
    WindowContext& ctx, std::shared_ptr<BackupProgress> progress, const QString& path,
    std::shared_ptr<std::function<void(std::optional<QVariant>)>> closer);
QCoro::Task<std::optional<QVariant>> showBackupCompleted(WindowContext& ctx, const QString& path,
                                                         std::function<bool(const QUrl&)> openFolder);

class BackupDownload {
 public:
  // `openFolder`: shows a folder in the file manager, false when that failed.
  BackupDownload(WindowContext& ctx, std::function<std::shared_ptr<models::GlimmersteadApi>()> api,
                 std::function<bool(const QUrl&)> openFolder);
  ~BackupDownload();

  // `_downloadWrenfold` of the backup record (`id`, `site_id`). Throws the
  // runner's GlimmersteadPlatformError or the download's GlimmersteadError.
  QCoro::Task<void> run(const QJsonObject& backup);

 private:
  QCoro::Task<void> completed(const QString& path);

  WindowContext& m_ctx;
  std::function<std::shared_ptr<models::GlimmersteadApi>()> m_api;
  std::function<bool(const QUrl&)> m_openFolder;
};

}  // namespace app::technician
