/*
 * Takes an update from a release address to the installer. A coroutine shows a wait dialog while
 * the core verifies the address, then opens either an error box or the progress dialog. The bar in
 * that dialog starts the download, polls the core for its state and ends in a ready box or a
 * failure box. OK in the ready box sends the verified address to the installer. Closing a dialog
 * can destroy the bar, so whatever must run afterwards holds copies of the addresses and the
 * window context. The download id and the cancel function are shared, since the bar sets them and
 * the Cancel button uses them later.
 */
#include "features/updates/view/update_progress.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/updates/log.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::updates {

namespace {

using namespace std::chrono_literals;

// Both names serve twice: as the command sent to the core and as the event its answer arrives
// under.
const QString kDownloadNewVersion = QStringLiteral("download-new-version");
const QString kUpdateMe = QStringLiteral("update-me");
// cancelDownload compares the whole answer with this text, so a different error does not end its
// wait.
const QString kNotFound = QStringLiteral("error:Downloader not found");

// An already finished task, for event handlers that do their work synchronously but must return
// one.
QCoro::Task<void> handled() {
  co_return;
}

QLabel* titleLabel(WindowContext& ctx, const QString& key) {
  auto* title = new QLabel(common::translate(ctx, key));
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
  return title;
}

void showUpdateError(WindowContext& ctx, const QString& releaseUrl, const QString& error) {
  qCWarning(lcUpdates).noquote() << "Update error: " + error;
  ctx.dialogManager().dismissAll();
  common::msgBox(ctx, ctx.dialogManager(), QUuid(), QStringLiteral("custom-nocancel-nook-hasclose"),
                 QStringLiteral("Error"), error, releaseUrl);
}

// `_handleUpdateMe`: the installer's answer, once.
void handleUpdateMe(WindowContext& ctx, QString releaseUrl, QJsonObject event) {
  // Taken off at the first event, so a second answer shows no second box. The arguments are held
  // by value and stay valid even if this destroys the closure they came from. An event without
  // "error" needs no dialog.
  ctx.platformFFI().unregisterEventHandler(kUpdateMe, kUpdateMe);
  if (event.contains(QLatin1String("error")))
    showUpdateError(ctx, releaseUrl, event.value(QLatin1String("error")).toString());
}

// The ready box's OK: hands the verified address to the installer. Kept apart
// from the bar, which its box has closed by now.
void installNow(WindowContext& ctx, const QString& releaseUrl, const QString& verifiedUrl) {
  qCInfo(lcUpdates).noquote() << "Downloaded, update to new version now";
  // Registered before the command goes out, so that even an immediate answer finds its handler.
  ctx.platformFFI().registerEventHandler(
      kUpdateMe, kUpdateMe,
      [&ctx, releaseUrl](const QJsonObject& event) {
        handleUpdateMe(ctx, releaseUrl, event);
        return handled();
      },
      true);
  ctx.scope().start(
      [&ctx, releaseUrl, verifiedUrl]() -> QCoro::Task<void> {
        try {
          auto sending = ctx.bind().mainSetCommon(kUpdateMe, verifiedUrl);
          co_await std::move(sending);
        } catch (const std::exception& e) {
          // The send itself failed, so the handler registered above is withdrawn and the error is
          // reported from here.
          ctx.platformFFI().unregisterEventHandler(kUpdateMe, kUpdateMe);
          showUpdateError(ctx, releaseUrl, QString::fromUtf8(e.what()));
        }
      },
      "Updates", "update-me");
}

// Not a coroutine itself: the dialog is requested during the call, and the returned task lets the
// caller wait for it to close.
QCoro::Task<common::OverlayDialogManager::Result> showVerifyingUpdate(WindowContext& ctx) {
  ctx.dialogManager().dismissAll();
  return ctx.dialogManager().show(
      [&ctx](const common::OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QProgressBar;
        // An empty range makes QProgressBar show its busy animation instead of a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        column->addWidget(bar);
        // Closes without a result. runUpdate then finds neither an answer nor a failure and ends
        // quietly.
        auto dismiss = [close] { close(std::nullopt); };
        common::CustomAlertDialog::Options o;
        o.title = titleLabel(ctx, QStringLiteral("Preparing for installation ..."));
        o.content = body;
        auto* closeButton = common::dialogButton(ctx, QStringLiteral("Close"), dismiss, {{}, true});
        closeButton->setObjectName(QStringLiteral("verifyingClose"));
        o.actions = {closeButton};
        o.onCancel = dismiss;
        o.maxWidth = 500;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("verifyingUpdate"));
        return dialog;
      },
      {.tag = QString::fromLatin1(kVerifyingTag)});
}

// Cancel of the progress dialog: stop polling, stop the download, and give the
// core up to 10 × 300 ms to drop it before the dialog closes.
QCoro::Task<void> cancelDownload(WindowContext& ctx, std::shared_ptr<QString> downloadId,
                                 std::shared_ptr<std::function<void()>> cancel,
                                 common::OverlayDialogManager::Close close) {
  // Polling stops first, so the bar does not report the vanishing download as a failure while the
  // dialog is still open.
  if (*cancel) (*cancel)();
  const QString id = *downloadId;
  try {
    auto stopping = ctx.bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
    co_await std::move(stopping);
    // The pause comes before each question, so even a download dropped at once keeps the dialog
    // open for about 300 ms. If the core never reports it gone, the loop gives up after ten
    // rounds.
    for (int i = 0; i < 10; ++i) {
      co_await ctx.scope().sleep(300ms);
      auto asking = ctx.bind().mainGetCommon(QStringLiteral("download-data-") + id);
      const QString answer = co_await std::move(asking);
      if (answer == kNotFound) break;
    }
  } catch (const std::exception& e) {
    qCWarning(lcUpdates).noquote() << "Cancelling the download failed:" << e.what();
  }
  // Also reached after an exception, so Cancel closes the dialog even when the core could not be
  // asked.
  close(std::nullopt);
}

void showProgress(WindowContext& ctx, const QString& releaseUrl, const QString& verifiedUrl) {
  ctx.dialogManager().dismissAll();
  auto shown = ctx.dialogManager().show(
      [&ctx, releaseUrl, verifiedUrl](const common::OverlayDialogManager::Close& close) -> QWidget* {
        auto downloadId = std::make_shared<QString>();
        // Starts as a function that does nothing; the bar's constructor replaces it with one that
        // stops its timer.
        auto cancel = std::make_shared<std::function<void()>>([] {});
        auto* bar = new UpdateProgress(ctx, releaseUrl, verifiedUrl, downloadId, cancel);
        common::CustomAlertDialog::Options o;
        o.title =
            titleLabel(ctx, QStringLiteral("Downloading {") + common::appName(ctx) + QStringLiteral("}"));
        o.content = bar;
        auto* cancelButton = common::dialogButton(
            ctx, QStringLiteral("Cancel"),
            [&ctx, downloadId, cancel, close] {
              // Runs in the window's scope, because it closes the very dialog the button sits in.
              // cancelDownload takes the shared pointers and the close function by value, so its
              // coroutine frame keeps them after the button is gone.
              ctx.scope().start([&ctx, downloadId, cancel,
                                 close] { return cancelDownload(ctx, downloadId, cancel, close); },
                                "Updates", "cancel-downloader");
            },
            {{}, true});
        cancelButton->setObjectName(QStringLiteral("downloadCancel"));
        o.actions = {cancelButton};
        o.maxWidth = 500;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("updateProgressDialog"));
        return dialog;
      },
      {.tag = QString::fromLatin1(kProgressTag)});
  (void)shown;
}

// Shared by runUpdate and the task that asks the core. With both optionals empty, the user closed
// the dialog before an answer came. Once `over` is set, a late answer is dropped and closes no
// dialog.
struct Verification {
  std::optional<QString> answer;
  std::optional<QString> failure;
  bool over = false;
};

QCoro::Task<void> runUpdate(WindowContext& ctx, const QString& releaseUrl) {
  // The parameter is a reference; this copy lives in the coroutine frame and stays valid across
  // the wait.
  const QString url = releaseUrl;
  auto verification = std::make_shared<Verification>();
  // Shown before the question is sent, so the dialog is there to dismiss however fast the answer
  // is.
  auto closed = showVerifyingUpdate(ctx);
  ctx.scope().start(
      [&ctx, url, verification]() -> QCoro::Task<void> {
        try {
          auto asking = ctx.bind().mainGetCommon(QStringLiteral("verified-download-url-") + url);
          const QString answer = co_await std::move(asking);
          if (!verification->over) verification->answer = answer;
        } catch (const std::exception& e) {
          if (!verification->over) verification->failure = QString::fromUtf8(e.what());
        }
        // Closing the dialog is what wakes runUpdate, so the answer or the failure must be stored
        // before this.
        if (!verification->over) ctx.dialogManager().dismissByTag(QString::fromLatin1(kVerifyingTag));
      },
      "Updates", "verified-download-url");
  co_await std::move(closed);
  // From here the result is only read; the asking task may still be running and must leave it
  // alone.
  verification->over = true;
  if (verification->failure) {
    showUpdateError(ctx, url, *verification->failure);
  } else if (!verification->answer) {
    // The user closed the dialog first.
  } else if (verification->answer->startsWith(QLatin1String("error:"))) {
    // Drops the six characters of "error:", so "error:No release" is shown as "No release".
    showUpdateError(ctx, url, verification->answer->mid(6));
  } else {
    showProgress(ctx, url, *verification->answer);
  }
}

}  // namespace

void handleUpdate(WindowContext& ctx, const QString& releaseUrl) {
  // The closure owns a copy of the address, so the caller's string may go away once this returns.
  ctx.scope().start([&ctx, url = releaseUrl] { return runUpdate(ctx, url); }, "Updates", "handleUpdate");
}

UpdateProgress::UpdateProgress(WindowContext& ctx, QString releaseUrl, QString verifiedUrl,
                               std::shared_ptr<QString> downloadId,
                               std::shared_ptr<std::function<void()>> cancel, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_releaseUrl(std::move(releaseUrl)),
      m_verifiedUrl(std::move(verifiedUrl)),
      m_downloadId(std::move(downloadId)),
      m_cancel(std::move(cancel)),
      m_handlerTag(kDownloadNewVersion),
      m_scope(ctx) {
  setObjectName(QStringLiteral("updateProgress"));
  setFixedHeight(20);
  setMinimumWidth(300);
  *m_cancel = m_scope.callback([this] { cancelQueryTimer(); });
  // Registered before the download command below, since the event with the download id may follow
  // at once and nothing is polled without it.
  ctx.platformFFI().registerEventHandler(
      kDownloadNewVersion, m_handlerTag,
      [callback = m_scope.callback([this](const QJsonObject& event) { handleDownloadNewVersion(event); })](
          const QJsonObject& event) mutable {
        callback(event);
        return handled();
      },
      true);
  // The task uses `this`, so it runs in the bar's own scope and not in the window's.
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        auto starting = m_ctx.bind().mainSetCommon(kDownloadNewVersion, m_verifiedUrl);
        co_await std::move(starting);
      },
      "Updates", "download-new-version");
}

UpdateProgress::~UpdateProgress() {
  // The timer and the event handler both call into this object, so both are removed before its
  // members go.
  cancelQueryTimer();
  m_ctx.platformFFI().unregisterEventHandler(kDownloadNewVersion, m_handlerTag);
}

double UpdateProgress::fraction() const {
  // An unknown total draws an empty bar, and the test for 0 avoids a division by zero. 150 of 600
  // bytes gives 0.25; 700 of 600 is clamped to 1.
  if (!m_total) return 0;
  if (*m_total == 0) return 1;
  return std::clamp(double(m_downloaded) / double(*m_total), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  // Six pixels off the top and the bottom of the 20-pixel widget leave a track 8 pixels high, so a
  // radius of 4 rounds its ends fully.
  const QRectF all = QRectF(rect()).adjusted(0, 6, 0, -6);
  p.setPen(Qt::NoPen);
  QColor track = t.primary;
  track.setAlpha(50);
  p.setBrush(track);
  p.drawRoundedRect(all, 4, 4);
  // Nothing is filled at 0. At a width of 300 and a fraction of 0.25 the fill is 75 pixels wide.
  if (const double f = fraction(); f > 0) {
    p.setBrush(t.primary);
    p.drawRoundedRect(QRectF(all.left(), all.top(), all.width() * f, all.height()), 4, 4);
  }
}

// An event with a text id means the download has begun and starts the polling. Any other event is
// a failure: its "error" text is used or, without that key, the whole event as compact JSON.
void UpdateProgress::handleDownloadNewVersion(const QJsonObject& event) {
  if (event.value(QLatin1String("id")).isString()) {
    *m_downloadId = event.value(QLatin1String("id")).toString();
    // A second id event replaces the running timer, so two polls never run side by side.
    m_poll.cancel();
    m_poll = m_scope.repeat(300ms, [this] { updateDownloadData(); });
    return;
  }
  if (event.contains(QLatin1String("error")))
    onError(event.value(QLatin1String("error")).toString());
  else
    onError(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

// One poll. An answer is an "error:" text, something unreadable, or a JSON object with the
// progress. The first ends the download, the second is tolerated a few times, and the third
// updates the members and may complete it.
void UpdateProgress::updateDownloadData() {
  QString answer;
  try {
    answer = m_ctx.bind().mainGetCommonSync(QStringLiteral("download-data-") + *m_downloadId);
  } catch (const std::exception& e) {
    // Gives an exception the same form as an error answer, so both take the branch below.
    answer = QStringLiteral("error:") + QString::fromUtf8(e.what());
  }
  std::optional<QString> error;
  if (answer.startsWith(QLatin1String("error:"))) {
    error = answer.mid(6);
  } else {
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &parse);
    if (!doc.isObject()) {
      // Counts over the bar's whole life, as a good answer does not set it back. Three unreadable
      // answers are only logged; the fourth ends the download.
      ++m_readFailures;
      // A text such as "[1]" parses without an error but is no object, so it needs a reason of its
      // own.
      const QString why = doc.isNull() ? parse.errorString() : QStringLiteral("not an object");
      qCWarning(lcUpdates).noquote() << "Failed to get download data " + m_verifiedUrl + ", error " + why;
      if (m_readFailures > 3) error = why;
    } else {
      const QJsonObject data = doc.object();
      const QJsonValue total = data.value(QLatin1String("total_size"));
      // Only a whole number is taken as the total: 2048 is stored, while 10.5 or a missing value
      // leaves the earlier total in place.
      if (total.isDouble() && total.toDouble() == double(qint64(total.toDouble())))
        m_total = qint64(total.toDouble());
      // A missing or non-numeric size keeps the last known count, so the bar does not jump back.
      m_downloaded = qint64(data.value(QLatin1String("downloaded_size")).toDouble(double(m_downloaded)));
      m_finished = data.value(QLatin1String("finished")).toBool();
      const QJsonValue e = data.value(QLatin1String("error"));
      // A JSON null counts as no error. An error that is not text is wrapped in an array, because
      // QJsonDocument holds only arrays and objects; the number 5 becomes "[5]".
      if (!e.isUndefined() && !e.isNull())
        error = e.isString() ? e.toString()
                             : QString::fromUtf8(QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact));
    }
  }
  if (error) {
    // onError closes the dialog that holds this bar, so no member may be used after it.
    onError(*error);
    return;
  }
  // The flag alone is not enough: the total must be known and reached, otherwise polling goes on.
  if (m_finished && m_total && m_downloaded >= *m_total) {
    // Stopped first, so the next tick cannot complete the same download again.
    cancelQueryTimer();
    m_scope.start(
        [this]() -> QCoro::Task<void> {
          auto removing = m_ctx.bind().mainSetCommon(QStringLiteral("remove-downloader"), *m_downloadId);
          co_await std::move(removing);
        },
        "Updates", "remove-downloader");
    // An empty file passes the test above, as 0 >= 0, but is reported as a failure and not offered
    // for installation.
    if (*m_total == 0) {
      onError(QStringLiteral("The download file size is 0."));
      return;
    }
    update();
    updateMsgBox();
    return;
  }
  update();
}

void UpdateProgress::cancelQueryTimer() {
  m_poll.cancel();
}

// The error text goes only to the log; the box shows a general message with Download, Retry and
// Close.
void UpdateProgress::onError(const QString& error) {
  cancelQueryTimer();
  qCWarning(lcUpdates).noquote() << "Download new version error: " + error;
  // Taken out of the members before dismissAll destroys the bar; the rest of the method and the
  // button handlers use only these locals.
  WindowContext& ctx = m_ctx;
  const QString releaseUrl = m_releaseUrl;
  // Closes the progress dialog, and this bar with it.
  ctx.dialogManager().dismissAll();
  auto shown = ctx.dialogManager().show(
      [&ctx, releaseUrl](const common::OverlayDialogManager::Close&) -> QWidget* {
        auto closeAll = [&ctx] { ctx.dialogManager().dismissAll(); };
        auto* download = common::dialogButton(ctx, QStringLiteral("Download"), [&ctx, releaseUrl] {
          QDesktopServices::openUrl(QUrl(releaseUrl));
          ctx.dialogManager().dismissAll();
        });
        download->setObjectName(QStringLiteral("failedDownload"));
        // Starts again from the release address, so the retry verifies it anew and does not reuse
        // the earlier verified one.
        auto* retry = common::dialogButton(ctx, QStringLiteral("Retry"), [&ctx, releaseUrl] {
          ctx.dialogManager().dismissAll();
          handleUpdate(ctx, releaseUrl);
        });
        retry->setObjectName(QStringLiteral("failedRetry"));
        auto* close = common::dialogButton(ctx, QStringLiteral("Close"), closeAll, {{}, true});
        close->setObjectName(QStringLiteral("failedClose"));
        common::CustomAlertDialog::Options o;
        o.content =
            common::msgboxContent(ctx, QStringLiteral("custom-nocancel-nook-hasclose"),
                                  QStringLiteral("Error"), QStringLiteral("download-new-version-failed-tip"));
        for (auto* label : o.content->findChildren<QLabel*>())
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        o.actions = {download, retry, close};
        o.onCancel = closeAll;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("downloadFailed"));
        return dialog;
      },
      {.tag = QString::fromLatin1(kDownloadFailedTag)});
  (void)shown;
}

void UpdateProgress::updateMsgBox() {
  WindowContext& ctx = m_ctx;
  // Copied for onSubmit, which may run when this bar no longer exists.
  const QString releaseUrl = m_releaseUrl, verifiedUrl = m_verifiedUrl;
  const QString name = common::appName(ctx);
  common::MsgBoxOptions options;
  options.submitTimeout = 5;
  options.onSubmit = [&ctx, releaseUrl, verifiedUrl] { installNow(ctx, releaseUrl, verifiedUrl); };
  // The name goes into the text in braces: for an application called "Demo" the title is "{Demo}
  // Update" and the message "{Demo}-to-update-tip".
  common::msgBox(ctx, ctx.dialogManager(), QUuid(), QStringLiteral("custom-nocancel"),
                 QStringLiteral("{") + name + QStringLiteral("} Update"),
                 QStringLiteral("{") + name + QStringLiteral("}-to-update-tip"), QString(), options);
}

}  // namespace app::updates
