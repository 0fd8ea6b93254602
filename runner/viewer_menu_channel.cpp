#include "viewer_menu_channel.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include "pending.h"
#include "window_host.h"
#include "window_port/channels.h"

namespace runner {

namespace {

constexpr char kCheckForUpdates[] = "checkForUpdates";

Reply failure(const char* code, const char* message) {
  return tl::unexpected(ChannelError{QString::fromLatin1(code), QString::fromUtf8(message), {}});
}

bool isUuid(const QString& text) {
  return text.size() == 36 && !QUuid::fromString(text).isNull();
}

QMenu* helpMenu(QMenuBar& bar) {
  for (QAction* action : bar.actions()) {
    if (action->menu() && action->menu()->objectName() == QLatin1String("help")) return action->menu();
  }
  QMenu* menu = bar.addMenu(QObject::tr("Help"));
  menu->setObjectName(QStringLiteral("help"));
  // In the window's appearance, light or dark.
  menu->setAttribute(Qt::WA_WindowPropagation);
  return menu;
}

}  // namespace

ViewerMenuChannel::ViewerMenuChannel(WindowHost& host) : host_(host) {}

QCoro::Task<Reply> ViewerMenuChannel::handle(QString method, QVariant arg, int) {
  if (method == QLatin1String("install")) co_return install();
  if (method == QLatin1String("saveWrenfoldBackup")) co_return co_await saveBackup(std::move(arg));
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

Reply ViewerMenuChannel::install() {
  QMainWindow* viewer = host_.frame(0);
  if (!viewer) return failure("window_unavailable", "Viewer window is unavailable.");
  QMenu* help = helpMenu(*viewer->menuBar());
  for (QAction* action : help->actions()) {
    if (action->objectName() == QLatin1String(kCheckForUpdates)) return QVariant();
  }
  auto* item = new QAction(QStringLiteral("Check for Updates…"), help);
  item->setObjectName(QLatin1String(kCheckForUpdates));
  connect(item, &QAction::triggered, this,
          [this] { host_.callWindow(0, kViewerMenuChannel, QLatin1String(kCheckForUpdates), QVariant()); });
  help->insertAction(help->actions().value(0), item);
  return QVariant();
}

QCoro::Task<Reply> ViewerMenuChannel::saveBackup(QVariant arg) {
  QMainWindow* viewer = host_.frame(0);
  // The other text, "Viewer window is unavailable.", is for a handler that has
  // gone: this one lives as long as the runner.
  if (!viewer || !viewer->isVisible() || viewer->isMinimized()) {
    co_return failure("window_unavailable", "Open the Viewer window and try again.");
  }
  if (panelOpen_ || QApplication::activeModalWidget()) {
    co_return failure("dialog_busy", "Close the current file dialog before downloading another backup.");
  }
  const QString backupId = arg.toMap().value(QStringLiteral("backupId")).toString();
  if (!isUuid(backupId)) co_return failure("invalid_backup", "Invalid backup identity.");

  // A sheet of the Viewer window: modal to it alone.
  auto* panel = new QFileDialog(viewer, QStringLiteral("Save Wrenfold backup"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAttribute(Qt::WA_WindowPropagation);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setWindowModality(Qt::WindowModal);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setNameFilter(QStringLiteral("Zip archive (*.zip)"));
  panel->setDefaultSuffix(QStringLiteral("zip"));
  panel->selectFile(QStringLiteral("backup-%1.zip").arg(backupId));

  // Answered on a turn of its own, and only while this channel is there: the
  // runner going takes the panel with it, and the call with them.
  Pending<QVariant> chosen;
  connect(panel, &QFileDialog::finished, this, [this, panel, chosen](int result) {
    QString path = result == QDialog::Accepted ? panel->selectedFiles().value(0) : QString();
    // Only zip archives: another extension gets ".zip" after it.
    if (!path.isEmpty() && !path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) path += ".zip";
    QTimer::singleShot(0, this,
                       [chosen, path] { chosen.resolve(path.isEmpty() ? QVariant() : QVariant(path)); });
  });
  // The Viewer window closing takes the panel with it: that is a cancel.
  connect(panel, &QObject::destroyed, this,
          [this, chosen] { QTimer::singleShot(0, this, [chosen] { chosen.resolve(QVariant()); }); });
  panelOpen_ = true;
  panel->open();
  QVariant path = co_await chosen;
  panelOpen_ = false;
  co_return path;
}

}  // namespace runner
