// The product family's in-app update: the core verifies the release address,
// downloads the installer with a live bar, and hands it to the installer.
//
// Use: `handleUpdate(ctx, releaseUrl)` from the home page's update card; it
// runs in the window's scope and shows every dialog over the window.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::updates {

// Verifying, then the progress dialog or an error box; returns at once.
void handleUpdate(WindowContext& ctx, const QString& releaseUrl);

// The verifying dialog's tag; closing it before the core answers ends the path.
inline constexpr char kVerifyingTag[] = "verifying-update";
// The progress dialog's tag.
inline constexpr char kProgressTag[] = "update-progress";
// The failed-download box's tag.
inline constexpr char kDownloadFailedTag[] = "custom-nocancel-nook-hasclose-Error-Error";

// The bar of the progress dialog: starts the download, polls it every 300 ms
// and shows the ready box once it is complete.
class UpdateProgress : public QWidget {
  Q_OBJECT
 public:
  UpdateProgress(WindowContext& ctx, QString releaseUrl, QString verifiedUrl,
                 std::shared_ptr<QString> downloadId, std::shared_ptr<std::function<void()>> cancel,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  // 0 while the total is unknown, 1 for a total of 0, else downloaded / total.
  double fraction() const;
  bool polling() const { return m_poll.active(); }
  int readFailures() const { return m_readFailures; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void handleDownloadNewVersion(const QJsonObject& event);
  void updateDownloadData();
  void cancelQueryTimer();
  void onError(const QString& error);
  void updateMsgBox();

  WindowContext& m_ctx;
  QString m_releaseUrl, m_verifiedUrl;
  std::shared_ptr<QString> m_downloadId;
  std::shared_ptr<std::function<void()>> m_cancel;
  models::Timer m_poll;
  std::optional<qint64> m_total;
  qint64 m_downloaded = 0;
  bool m_finished = false;
  int m_readFailures = 0;
  QString m_handlerTag;
  models::CallScope m_scope;
};

}  // namespace app::updates
