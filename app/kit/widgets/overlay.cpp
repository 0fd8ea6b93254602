/*
 * Shows dialogs as masks laid over a host widget and lets a caller await each one's result. show
 * builds the mask at once, lists the dialog under a tag and returns a task; the close function
 * given to the builder, a mask click, the back key or a dismiss call stores the result, removes
 * the mask and resumes the waiter through the event loop. The shared Dialog object links these
 * paths: the list and the waiting coroutine own it, while the close function holds it weakly.
 * Loading dialogs are built on show, and toasts are plain labels outside this bookkeeping.
 */
#include "kit/widgets/overlay.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "kit/log.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"

namespace app::common {

namespace {

// Covers the host, dims it and holds one dialog in its centre.
class DialogMask : public QWidget {
 public:
  DialogMask(QWidget* host, QColor color) : QWidget(host), m_color(color) {
    setGeometry(host->rect());
    host->installEventFilter(this);
    setAttribute(Qt::WA_NoMousePropagation);
  }
  void hold(QWidget* dialog) {
    m_dialog = dialog;
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // dialogOf reads the dialog back as this layout's first item, so nothing may be added before
    // it.
    layout->addWidget(dialog, 0, 0, Qt::AlignCenter);
  }
  std::function<void()> onMaskClick;
  std::function<void()> onBack;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The mask is in no layout of the host, so it has to follow the host's size itself.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }
  void mousePressEvent(QMouseEvent* e) override { m_pressOutside = outside(e->position().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press inside the dialog that ends outside it is no click on the mask.
    if (m_pressOutside && outside(e->position().toPoint()) && onMaskClick) onMaskClick();
    m_pressOutside = false;
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Back && onBack) return onBack();
    e->accept();  // keys never reach the page below
  }

 private:
  bool outside(QPoint p) const { return !m_dialog || !m_dialog->geometry().contains(p); }
  QColor m_color;
  QPointer<QWidget> m_dialog;
  bool m_pressOutside = false;
};

}  // namespace

struct OverlayDialogManager::Dialog : std::enable_shared_from_this<Dialog> {
  QPointer<DialogMask> entry;
  std::optional<Result> result;
  // Scoped: when the waiting caller's owner goes first, its scope ends the
  // wait instead of the answer resuming it later.
  models::ScopedWaiter waiter;

  // Completes once; a later call only removes the entry again.
  void complete(Result value) {
    if (!result) {
      result = std::move(value);
      // Without a waiter the stored result is enough: await_ready sees it and the caller does not
      // suspend.
      if (waiter.waiting()) {
        // The waiting caller goes on after the closing event is handled.
        QMetaObject::invokeMethod(
            qApp,
            [weak = weak_from_this()] {
              // The call is posted to qApp, so it also arrives after the manager is destroyed; the
              // weak pointer skips a Dialog that is gone by then.
              if (auto self = weak.lock()) self->waiter.resume();
            },
            Qt::QueuedConnection);
      }
    }
    if (entry) {
      entry->hide();
      // complete can be reached from a button or mouse handler inside this mask, so the mask must
      // outlive the current event.
      entry->deleteLater();
      entry = nullptr;
    }
  }

  struct Awaiter {
    Dialog& d;
    bool await_ready() const noexcept { return d.result.has_value(); }
    bool await_suspend(std::coroutine_handle<> h) { return d.waiter.suspend(h); }
    Result await_resume() {
      // Comes first because a cancelled wait can end with no result, and the dereference below
      // needs one.
      d.waiter.throwIfCancelled();
      return *d.result;
    }
  };
};

OverlayDialogManager::OverlayDialogManager(WindowContext& ctx, QWidget* host) : m_ctx(ctx), m_host(host) {}

OverlayDialogManager::~OverlayDialogManager() {
  dismissAll();
}

void OverlayDialogManager::setOverlayHost(QWidget* host) {
  // Only later dialogs and toasts use the new host; masks already shown stay on the old one.
  m_host = host;
}

QString OverlayDialogManager::nextTag() {
  return QString::number(m_tagCounter++);
}

// Takes the pointer by value so the coroutine frame keeps the Dialog alive after it has left
// m_dialogs; the awaiter itself holds just a reference.
QCoro::Task<OverlayDialogManager::Result> OverlayDialogManager::waitFor(std::shared_ptr<Dialog> dialog) {
  co_return co_await Dialog::Awaiter{*dialog};
}

// Not a coroutine itself: with a host set, the mask is up when this returns, whether or not the
// caller awaits the task. The result is none when the dialog is dismissed rather than answered.
QCoro::Task<OverlayDialogManager::Result> OverlayDialogManager::show(Builder builder, Options options) {
  if (!m_host) {
    // Logged and completed with none: an exception from here would escape the
    // callers that show and move on without waiting.
    qCDebug(lcKit).noquote() << "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call "
                                "[setOverlayState] first";
    auto none = std::make_shared<Dialog>();
    none->result = Result();
    return waitFor(std::move(none));
  }
  // nextTag runs even when a tag is given. With the counter at 3, showLoading takes 3, this line
  // uses up 4, and the next tag is 5.
  const QString tag = options.tag.value_or(nextTag());
  auto dialog = std::make_shared<Dialog>();
  std::erase_if(m_dialogs, [&](const auto& entry) { return entry.first == tag; });
  m_dialogs.emplace_back(tag, dialog);

  std::weak_ptr<Dialog> weak = dialog;
  QPointer<OverlayDialogManager> self(this);
  // Copies of this function live in the mask's handlers and in whatever the builder makes, so it
  // owns neither the manager nor the Dialog; a call after the Dialog is gone just returns.
  Close close = [self, weak](Result result) {
    auto d = weak.lock();
    if (!d) return;
    if (self) {
      // Matches the object and not the tag, which a newer dialog may have taken over.
      std::erase_if(self->m_dialogs, [&](const auto& entry) { return entry.second == d; });
    }
    d->complete(std::move(result));
  };

  auto* mask = new DialogMask(m_host, m_ctx.theme().tokens().mask);
  dialog->entry = mask;
  mask->hold(builder(close));
  if (options.clickMaskDismiss) mask->onMaskClick = [close] { close(std::nullopt); };
  if (options.backDismiss) mask->onBack = [close] { close(std::nullopt); };
  mask->show();
  mask->raise();
  return waitFor(std::move(dialog));
}

void OverlayDialogManager::complete(const std::shared_ptr<Dialog>& dialog, Result result) {
  dialog->complete(std::move(result));
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  auto it = std::find_if(m_dialogs.begin(), m_dialogs.end(), [&](const auto& e) { return e.first == tag; });
  if (it == m_dialogs.end()) return;
  auto dialog = it->second;
  m_dialogs.erase(it);
  complete(dialog, std::nullopt);
}

void OverlayDialogManager::dismissAll() {
  // The list is emptied first, so code reached while completing can change m_dialogs without
  // breaking the loop.
  auto dialogs = std::exchange(m_dialogs, {});
  for (auto& [tag, dialog] : dialogs) complete(dialog, std::nullopt);
}

bool OverlayDialogManager::existing(const QString& tag) const {
  return std::any_of(m_dialogs.begin(), m_dialogs.end(), [&](const auto& e) { return e.first == tag; });
}

QStringList OverlayDialogManager::tags() const {
  QStringList list;
  for (const auto& entry : m_dialogs) list << entry.first;
  return list;
}

QWidget* OverlayDialogManager::dialogOf(const QString& tag) const {
  for (const auto& [t, dialog] : m_dialogs) {
    if (t == tag && dialog->entry) {
      auto* layout = dialog->entry->layout();
      return layout && layout->count() ? layout->itemAt(0)->widget() : nullptr;
    }
  }
  return nullptr;
}

QString OverlayDialogManager::showLoading(const QString& text, std::function<void()> onCancel) {
  const QString tag = nextTag();
  // Cancel closes every listed dialog, not just this loading one, before the caller's action runs;
  // the button and Escape share it.
  auto cancel = [this, onCancel] {
    dismissAll();
    if (onCancel) onCancel();
  };
  auto shown = show(
      [this, text, cancel](const Close&) -> QWidget* {
        auto* body = new QWidget;
        body->setMaximumWidth(240);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addSpacing(30);
        column->addWidget(new CircularProgressIndicator(m_ctx.theme().tokens().primary), 0, Qt::AlignHCenter);
        column->addSpacing(20);
        auto* label = new QLabel(translate(m_ctx, text));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(15);
        label->setFont(font);
        column->addWidget(label);
        column->addSpacing(20);
        column->addWidget(dialogButton(m_ctx, QStringLiteral("Cancel"), cancel), 0, Qt::AlignCenter);
        CustomAlertDialog::Options o;
        o.content = body;
        o.onCancel = cancel;
        return new CustomAlertDialog(m_ctx, std::move(o));
      },
      {.tag = tag});
  (void)shown;
  return tag;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  try {
    // Any stored value but N counts as visible, an empty text included.
    mobileActionsVisible =
        m_ctx.bind().getLocalUiOption(QStringLiteral("showMobileActions")) != QLatin1String("N");
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "[OverlayDialogManager] Failed to read showMobileActions:" << e.what();
    mobileActionsVisible = true;
  }
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    // The context and flag are parameters, not captures: the lambda object dies with this
    // statement, while its coroutine frame lives on until the write is done.
    [](WindowContext& ctx, bool on) -> QCoro::Task<> {
      try {
        co_await ctx.bind().setLocalUiOption(QStringLiteral("showMobileActions"),
                                             on ? QStringLiteral("Y") : QStringLiteral("N"));
      } catch (const std::exception& e) {
        qCDebug(lcKit).noquote() << "[OverlayDialogManager] Failed to store showMobileActions:" << e.what();
      }
    }(m_ctx, visible);
  }
  mobileActionsVisible = visible;
}

QString showLoadingDialog(WindowContext& ctx, const QString& text) {
  return ctx.dialogManager().showLoading(text);
}

void dismissDialog(WindowContext& ctx, const QString& tag) {
  ctx.dialogManager().dismissByTag(tag);
}

void showToast(WindowContext& ctx, const QString& text, double alignY) {
  QWidget* host = ctx.dialogManager().overlayHost();
  if (!host) return;
  const ThemeTokens& tokens = ctx.theme().tokens();
  auto* toast = new QLabel(host);
  toast->setTextFormat(Qt::PlainText);
  toast->setText(text);
  toast->setObjectName(QStringLiteral("toast"));
  toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  toast->setAlignment(Qt::AlignCenter);
  const QString look = QStringLiteral(
      "QLabel#toast{background:rgba(%1,%2,%3,%4);color:rgba(%5,%6,%7,%8);"
      "border-radius:%9px;padding:5px 20px;font-size:18px;font-weight:300;}");
  const auto styled = [&](int radius) {
    toast->setStyleSheet(look.arg(tokens.color.toastBg.red())
                             .arg(tokens.color.toastBg.green())
                             .arg(tokens.color.toastBg.blue())
                             .arg(tokens.color.toastBg.alpha())
                             .arg(tokens.color.toastText.red())
                             .arg(tokens.color.toastText.green())
                             .arg(tokens.color.toastText.blue())
                             .arg(tokens.color.toastText.alpha())
                             .arg(radius));
    toast->adjustSize();
  };
  // A radius past half the height draws square corners: a one-line toast is
  // lower than 40 pixels.
  styled(20);
  // A toast 32 high ends with radius 16; the first pass is needed because the height is known only
  // after styling.
  if (toast->height() < 40) styled(toast->height() / 2);
  const QSize size = toast->size().boundedTo(host->size());
  const int x = (host->width() - size.width()) / 2;
  // alignY runs from -1 at the top over 0 in the middle to 1 at the bottom: host 600, toast 40 and
  // alignY 0.5 give y 420.
  const int y = int((host->height() - size.height()) * (alignY + 1) / 2);
  toast->setGeometry(QRect(QPoint(x, y), size));
  toast->show();
  toast->raise();
  // The toast is the timer's context, so nothing fires if the host deletes it earlier.
  QTimer::singleShot(3000, toast, &QObject::deleteLater);
}

}  // namespace app::common
