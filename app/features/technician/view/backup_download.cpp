/*
 * Saves one backup to a file and reports on it through two dialogs in turn. run asks the host
 * window for a target path, shows progress while the download streams, then closes that dialog,
 * waits for its end and hands over to completed, or rethrows what went wrong. A shared
 * BackupProgress carries the byte counts from the download callback to the status line and bar,
 * and a shared closer, filled in when the progress dialog is built, lets run shut it.
 */
#include "features/technician/view/backup_download.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/call_scope.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/backup_progress.h"
#include "features/technician/model/fleet.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/toast.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

namespace {

using models::GlimmersteadPlatformError;
using Close = common::OverlayDialogManager::Close;

constexpr int kProgressWidth = 560;

// The last lines of a path that fit two lines, the full path in the tooltip.
QLabel* pathLine(const QString& path) {
  QLabel* label = plainLabel(path, QStringLiteral("backupSavingPath"), 12);
  label->setToolTip(path);
  label->setWordWrap(true);
  // With a line spacing of 15 the label stops at 32 pixels, however often the path wraps.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
  return label;
}

QWidget* progressDialog(WindowContext& ctx, const std::shared_ptr<BackupProgress>& progress,
                        const QString& path) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("backupProgressContent"));
  content->setFixedWidth(kProgressWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  QLabel* status = plainLabel(progress->status(), QStringLiteral("backupStatus"));
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("backupProgressBar"));
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  // An empty range makes Qt show a busy bar, which stays until the first known fraction sets a
  // real range.
  bar->setRange(0, 0);
  column->addWidget(status);
  column->addWidget(bar);
  column->addWidget(plainLabel(QStringLiteral("Saving to"), {}, 12, true));
  column->addWidget(pathLine(path));
  // Only the two lines bound to the holder repaint as the stream comes in.
  auto sync = [status, bar, p = progress.get()] {
    status->setText(p->status());
    if (p->fraction()) {
      bar->setRange(0, 1000);
      // Thousandths, rounded down: a fraction of 0.2567 sets 256.
      bar->setValue(int(*p->fraction() * 1000));
    }
  };
  // The content is the context object, so the connection ends with it. The lambda holds a plain
  // pointer because a shared one, stored in the holder's own connection, would keep the holder
  // alive.
  QObject::connect(progress.get(), &BackupProgress::changed, content, sync);
  sync();
  // No actions and no onCancel are set here; the dialog is closed through the closer that run
  // holds.
  common::CustomAlertDialog::Options o;
  o.title = pcDialogTitle(QStringLiteral("Downloading backup"));
  o.content = content;
  o.maxWidth = kProgressWidth;
  auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
  dialog->setObjectName(QStringLiteral("backupProgressDialog"));
  fitDialogToContent(dialog, content);
  return dialog;
}

// The reason "Open Folder" could not show the file; none when it did.
std::optional<QString> openContainingFolder(const QString& path,
                                            const std::function<bool(const QUrl&)>& open) {
  const QFileInfo file(path);
  if (!file.exists()) return QStringLiteral("Downloaded file is no longer available");
  // Links are resolved first, so the folder is the one that really holds the file: a link /a/x
  // pointing at /b/y opens /b. The existence test must come before, as canonicalFilePath is empty
  // for a missing file.
  const QString folder = QFileInfo(file.canonicalFilePath()).absolutePath();
  if (!open || !open(QUrl::fromLocalFile(folder))) return QStringLiteral("Could not open folder");
  return std::nullopt;
}

}  // namespace

BackupDownload::BackupDownload(WindowContext& ctx,
                               std::function<std::shared_ptr<models::GlimmersteadApi>()> api,
                               std::function<bool(const QUrl&)> openFolder)
    : m_ctx(ctx), m_api(std::move(api)), m_openFolder(std::move(openFolder)) {}

BackupDownload::~BackupDownload() = default;

// The members are used again after the waits, so the object must live until the returned task
// ends.
QCoro::Task<void> BackupDownload::run(const QJsonObject& record) {
  // Copied before the first wait: the caller's record may not outlive it.
  const QString backupId = fieldText(record, "id");
  const QString siteId = fieldText(record, "site_id");
  // Taken once before the waits, so the whole run uses one client and keeps it alive.
  std::shared_ptr<models::GlimmersteadApi> api = m_api();
  runner::WindowPort* port = m_ctx.host();
  if (!port)
    throw GlimmersteadPlatformError(QString::fromLatin1(runner::kMissingChannel),
                                    QString::fromLatin1(runner::kViewerMenuChannel), {});
  const QVariantMap arg{{QStringLiteral("backupId"), backupId}};
  auto asking = models::scoped(port->invokeChannel(QString::fromLatin1(runner::kViewerMenuChannel),
                                                   QStringLiteral("saveWrenfoldBackup"), arg));
  const runner::Reply reply = co_await std::move(asking);
  if (!reply)
    throw GlimmersteadPlatformError(reply.error().code, reply.error().message, reply.error().details);
  // An empty reply ends the run without a dialog or an exception.
  if (!reply->isValid() || reply->isNull()) co_return;
  const QString chosen = reply->toString();

  auto progress = std::make_shared<BackupProgress>();
  auto closer = std::make_shared<Close>();
  auto shown = showBackupProgress(m_ctx, progress, chosen, closer);
  std::exception_ptr failure;
  QString saved;
  try {
    // The callback holds the progress weakly, so a late report does nothing once the holder is
    // gone.
    auto streaming = models::scoped(
        api->downloadWrenfold(siteId, backupId, chosen,
                              [p = std::weak_ptr<BackupProgress>(progress)](qint64 received, qint64 total) {
                                if (auto holder = p.lock()) holder->update(received, total);
                              }));
    saved = co_await std::move(streaming);
  } catch (const models::CallCancelled&) {
    // Cancellation skips the closing and waiting below, which other failures go through.
    throw;
  } catch (...) {
    // Kept for later because C++ allows no co_await inside a catch handler, and the dialog has to
    // be awaited before the failure goes on.
    failure = std::current_exception();
  }
  // The closer is empty until the dialog has been built, hence the test.
  if (*closer) (*closer)(std::nullopt);
  co_await models::scoped(std::move(shown));
  progress.reset();
  if (failure) std::rethrow_exception(failure);
  co_await completed(saved);
}

QCoro::Task<void> BackupDownload::completed(const QString& path) {
  auto shown = showBackupCompleted(m_ctx, path, m_openFolder);
  co_await models::scoped(std::move(shown));
}

QCoro::Task<std::optional<QVariant>> showBackupProgress(WindowContext& ctx,
                                                        std::shared_ptr<BackupProgress> progress,
                                                        const QString& path, std::shared_ptr<Close> closer) {
  return ctx.dialogManager().show([&ctx, progress, path, closer](const Close& close) {
    *closer = close;
    return progressDialog(ctx, progress, path);
  });
}

QCoro::Task<std::optional<QVariant>> showBackupCompleted(WindowContext& ctx, const QString& path,
                                                         std::function<bool(const QUrl&)> open) {
  return ctx.dialogManager().show([&ctx, saved = path, open](const Close& close) {
    QLabel* where = plainLabel(saved, QStringLiteral("backupSavedPath"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Runs from the dialog's own button, so only while the dialog is shown.
    auto openFolder = [&ctx, saved, open] {
      // No reason means the folder opened. Otherwise the reason's text is dropped and one common
      // message appears, for a missing file as well as for a failed open.
      if (!openContainingFolder(saved, open)) return;
      common::showToast(ctx,
                        QStringLiteral("Could not open the folder. The saved file location is shown above."));
    };
    auto done = [close] { close(std::nullopt); };
    common::CustomAlertDialog::Options o;
    o.title = pcDialogTitle(QStringLiteral("Download completed"));
    o.content = where;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Open Folder"), openFolder, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("Close"), done)};
    o.onCancel = done;
    auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
    dialog->setObjectName(QStringLiteral("backupCompletedDialog"));
    return dialog;
  });
}

}  // namespace app::technician
