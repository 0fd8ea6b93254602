// The main window's answers to a remote window that asks for File Transfer or
// drops files on its session: the Host is looked up in the fleet, the account
// server grants a file-transfer launch URL, and the file-transfer window opens
// for that grant. Every failure is answered as {"message": text}.
#pragma once

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

// Where the granted windows open: by default the window's multi-window manager.
struct FileTransferWindows {
  std::function<QCoro::Task<runner::Reply>(QString target, QString password)> fileTransfer;
  std::function<QCoro::Task<runner::Reply>(QString target, QString password, QStringList paths)> fileDrop;
  static FileTransferWindows of(WindowContext& ctx);
};

// The grant of a file-transfer launch URL: the peer text the window opens
// ("<peer>/r@<host>:21216?key=<key>") and its password; none without a password.
struct FileTransferGrant {
  QString target;
  QString password;
};
std::optional<FileTransferGrant> fileTransferGrant(const QString& launchUrl, const QString& peerId);

// {"opened": true} or {"message": text}; `request` is {"peer": text}.
QCoro::Task<QVariantMap> glimmersteadOpenFileTransfer(std::shared_ptr<models::GlimmersteadApi> api,
                                                      QVariant request, FileTransferWindows windows);
// {"opened": true} or {"message": text}; `request` is {"peer": text, "paths": [texts]}.
QCoro::Task<QVariantMap> glimmersteadOpenFileDrop(std::shared_ptr<models::GlimmersteadApi> api,
                                                  QVariant request, FileTransferWindows windows);

}  // namespace app::technician
