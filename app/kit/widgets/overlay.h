// Modal dialogs shown over a page, kept by tag, and toasts.
//
// Use: `ctx.dialogManager()` is the window's manager; a session or a page with
// an overlay of its own makes another (`OverlayDialogManager(ctx, host)`).
//   auto result = co_await manager.show([&](auto close) { return new CustomAlertDialog(...); },
//                                       {.tag = "my-dialog"});
// The builder's widget is owned by the manager; `close(result)` ends the dialog
// and completes `show` (none when dismissed). `dismissByTag`, `dismissAll`
// close from anywhere. `showLoading` is the spinner dialog with "Cancel".
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "kit/toast.h"

class QWidget;

namespace app {
class WindowContext;
}

namespace app::common {

struct DialogOptions {
  std::optional<QString> tag;
  // A click on the mask outside the dialog closes it.
  bool clickMaskDismiss = false;
  // The back key closes it.
  bool backDismiss = false;
};

class OverlayDialogManager : public QObject {
  Q_OBJECT

 public:
  using Result = std::optional<QVariant>;
  // Ends the dialog with a result, or none.
  using Close = std::function<void(Result)>;
  using Builder = std::function<QWidget*(const Close& close)>;
  using Options = DialogOptions;

  // Dialogs appear over `host` (the window's content, or a page's own area).
  explicit OverlayDialogManager(WindowContext& ctx, QWidget* host = nullptr);
  ~OverlayDialogManager() override;

  void setOverlayHost(QWidget* host);
  QWidget* overlayHost() const { return m_host; }

  // Completes when the dialog closes. Without a host it logs "[OverlayDialogManager]
  // Failed to show dialog, ...", shows nothing and completes with none. A tag
  // still open is taken over by the new dialog; the old one stays on screen
  // and closes only through its own close action.
  QCoro::Task<Result> show(Builder builder, Options options = {});
  void dismissByTag(const QString& tag);
  void dismissAll();
  bool existing(const QString& tag) const;
  // The tags of the open dialogs, oldest first.
  QStringList tags() const;
  // The widget shown under the tag, or none.
  QWidget* dialogOf(const QString& tag) const;

  // The spinner dialog: "Cancel" and Escape dismiss every dialog, then run
  // `onCancel`. Answers its tag, for dismissByTag.
  QString showLoading(const QString& text, std::function<void()> onCancel = {});

  // The floating bar of a peer's mobile buttons: shown while this holds.
  QProperty<bool> mobileActionsVisible{true};
  // From the local UI option "showMobileActions": visible unless "N".
  void loadMobileActionsOverlayVisible();
  void setMobileActionsOverlayVisible(bool visible, bool store = true);

 private:
  struct Dialog;
  QString nextTag();
  static QCoro::Task<Result> waitFor(std::shared_ptr<Dialog> dialog);
  void complete(const std::shared_ptr<Dialog>& dialog, Result result);

  WindowContext& m_ctx;
  QPointer<QWidget> m_host;
  int m_tagCounter = 0;
  // Insertion order is the order of the tags list.
  std::vector<std::pair<QString, std::shared_ptr<Dialog>>> m_dialogs;
};

}  // namespace app::common
