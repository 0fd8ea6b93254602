/*
 * Asks for a note when a connection ends, stores it on the audit record and reports whether the
 * close is to stop. After the check whether a note is due, showAuditNoteDialog builds the dialog
 * and waits for its answer. The field, the option value, the buttons and the busy mark sit in one
 * shared NoteDialog, so the dialog's callbacks and a running save work on the same state. OK,
 * Retry and the relay button go through finish, saveAndClose and saveNote in that order, while
 * Cancel and Escape close without saving.
 */
#include "session/audit_note_dialog.h"

#include <qcoro/qcorofuture.h>
#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <stdexcept>
#include <vector>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/clock.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/audit_note.h"
#include "session/ffi_model.h"
#include "session/log.h"
#include "session/model.h"

namespace app::desktop::widgets {

using common::OverlayDialogManager;

namespace {

const QString kAllowOption = QStringLiteral("allow-ask-for-note");
// The dialog closes after this even when the account server does not answer.
constexpr std::chrono::seconds kSaveLimit{6};

bool isEnter(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// True when `work` ends within `limit` of the window's clock, false when the
// limit comes first; the work goes on either way.
QCoro::Task<bool> finishedWithin(WindowContext& ctx, QCoro::Task<void> work,
                                 std::chrono::milliseconds limit) {
  // The promise is shared because the callbacks of both the timer and the work use it, and the
  // work may still end after this coroutine has returned.
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  std::function<void(bool)> finish = [promise](bool inTime) {
    // The first caller decides. With a limit of 6 s, work that ends after 5 s answers true;
    // otherwise the timer answers false at 6 s, and a later end of the work finds the future
    // finished and changes nothing.
    if (promise->future().isFinished()) return;
    promise->addResult(inTime);
    promise->finish();
  };
  models::Timer timer = ctx.clock().oneShot(limit, [finish] { finish(false); });
  ctx.scope().start(
      [&] {
        // Task and callback come in as parameters, which a coroutine keeps in its own frame.
        // Captures would go with the lambda object while the work is still running.
        return [](QCoro::Task<void> w, std::function<void(bool)> done) -> QCoro::Task<void> {
          // If the work throws, done is not reached and the answer is left to the timer.
          co_await std::move(w);
          done(true);
        }(std::move(work), finish);
      },
      "Session Dialogs", "saving the audit note");
  // The future knows no scope: the window's closing ends this wait.
  const bool inTime = co_await models::cancellable(
      [](QFuture<bool> result) -> QCoro::Task<bool> { co_return co_await result; }(promise->future()));
  timer.cancel();
  co_return inTime;
}

// What the note dialog's actions share. Busy is never cleared: every action
// that sets it also closes the dialog.
struct NoteDialog {
  bool allow = true;
  bool fixed = false;
  bool busy = false;
  QPointer<NoteTextField> field;
  QPointer<QProgressBar> progress;
  std::vector<QPointer<QPushButton>> buttons;

  void setBusy() {
    busy = true;
    if (progress) progress->show();
    // The pointers are weak, so a button that the dialog has already destroyed is passed over.
    for (auto& b : buttons)
      if (b) b->setEnabled(false);
  }
};

QCoro::Task<void> saveNote(WindowContext& ctx, QPointer<models::FFI> ffi, std::shared_ptr<NoteDialog> d) {
  // A field that no longer exists counts as an empty note, and an empty note sends no request.
  const QString note = d->field ? d->field->text() : QString();
  if (!note.isEmpty() && ffi) {
    const QString guid = ctx.bind().sessionGetAuditGuid(ffi->sessionId);
    auto within = finishedWithin(ctx, models::updateAuditNoteByGuid(ctx, guid, note), kSaveLimit);
    if (!co_await std::move(within))
      qCWarning(lcSession).noquote() << "updateAuditNoteByGuid timeout after 6s";
  }
  // This runs after an empty note or a timeout as well. A fixed option is not written, since the
  // dialog offered no checkbox for it.
  if (!d->fixed) {
    auto store = common::mainSetLocalBoolOption(ctx, kAllowOption, d->allow);
    co_await std::move(store);
  }
}

// Saves, closes with `result`, then reconnects the session when asked to.
QCoro::Task<void> saveAndClose(WindowContext& ctx, QPointer<models::FFI> ffi, std::shared_ptr<NoteDialog> d,
                               OverlayDialogManager::Close close, bool result,
                               std::optional<bool> reconnectForcingRelay) {
  try {
    auto save = saveNote(ctx, ffi, d);
    co_await std::move(save);
  } catch (const std::exception& e) {
    // The dialog closes all the same: it must not stay busy.
    qCWarning(lcSession).noquote() << "[Session Dialogs] Saving the audit note failed: " +
                                          QString::fromUtf8(e.what());
  }
  close(QVariant(result));
  // The test asks whether there is a value, not whether it is true: nullopt stops here, false
  // reconnects without forcing the relay, true forces it. The session is checked again because it
  // may have gone during the save.
  if (reconnectForcingRelay && ffi && ffi->ffiModel)
    ffi->ffiModel->reconnect(ffi->sessionId, *reconnectForcingRelay);
}

}  // namespace

// ---- NoteTextField ---------------------------------------------------------------

NoteTextField::NoteTextField(WindowContext& ctx, std::function<void()> onEscape, QWidget* parent)
    : QWidget(parent), m_onEscape(std::move(onEscape)) {
  setObjectName(QStringLiteral("noteField"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Created without a parent: addWidget below gives the editor to this widget, which then owns it.
  m_editor = new QPlainTextEdit;
  m_editor->setObjectName(QStringLiteral("noteEditor"));
  m_editor->setPlaceholderText(common::translate(ctx, QStringLiteral("input note here")));
  // Tab moves on to the next widget instead of adding a tab character to the note.
  m_editor->setTabChangesFocus(true);
  const common::ThemeTokens& t = ctx.theme().tokens();
  m_editor->setStyleSheet(
      QStringLiteral("QPlainTextEdit#noteEditor{background:transparent;color:%1;border:1px solid %2;"
                     "border-radius:8px;padding:8px;}"
                     "QPlainTextEdit#noteEditor:focus{border:1px solid %3;}")
          .arg(rgba(t.onSurface), rgba(t.hintColor), rgba(t.primary)));
  // With the padding, 12 between the border and the text.
  m_editor->document()->setDocumentMargin(4);
  // Five lines plus 12 above and below and a 1-pixel border on both sides. A line spacing of 16
  // gives 80 + 24 + 2 = 106, so the minimum of 120 applies; 20 gives 126. Equal minimum and
  // maximum heights keep the field from growing with its text.
  const int fiveLines = 5 * m_editor->fontMetrics().lineSpacing() + 2 * 12 + 2;
  m_editor->setMinimumHeight(std::max(120, fiveLines));
  m_editor->setMaximumHeight(std::max(120, fiveLines));
  column->addWidget(m_editor);
  m_counter = new QLabel;
  m_counter->setObjectName(QStringLiteral("noteCounter"));
  m_counter->setAlignment(Qt::AlignRight);
  m_counter->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(rgba(t.hintColor)));
  column->addWidget(m_counter);
  connect(m_editor, &QPlainTextEdit::textChanged, this, &NoteTextField::limit);
  // Called once by hand so that the counter reads 0/256 before the first edit.
  limit();
}

QString NoteTextField::text() const {
  return m_editor->toPlainText();
}

void NoteTextField::limit() {
  const QString text = m_editor->toPlainText();
  // The size counts UTF-16 units, so a character outside the basic plane, such as many emoji, uses
  // two of the 256.
  if (text.size() > kMaxLength) {
    // setPlainText moves the cursor to the start, so its place is read first and held within the
    // shortened text: of 300 characters, a cursor at 280 lands on 256 and one at 100 stays there.
    const int at = std::min(m_editor->textCursor().position(), kMaxLength);
    // Without the blocker, setPlainText would emit textChanged and enter this method again from
    // within itself.
    const QSignalBlocker quiet(m_editor);
    m_editor->setPlainText(text.left(kMaxLength));
    QTextCursor cursor = m_editor->textCursor();
    cursor.setPosition(at);
    m_editor->setTextCursor(cursor);
  }
  // Here text is still the uncut string, hence the second clamp: 300 typed characters show as
  // 256/256.
  m_counter->setText(
      QStringLiteral("%1/%2").arg(std::min<qsizetype>(text.size(), kMaxLength)).arg(kMaxLength));
}

void NoteTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Installed after the dialog's own filter, so this one sees the keys first.
  qApp->installEventFilter(this);
  m_editor->setFocus(Qt::OtherFocusReason);
}

void NoteTextField::hideEvent(QHideEvent* event) {
  // The filter sits on the whole application, so it is taken off again as soon as the field is
  // hidden.
  qApp->removeEventFilter(this);
  QWidget::hideEvent(event);
}

bool NoteTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_editor) return false;
  const QEvent::Type type = event->type();
  // Accepting a ShortcutOverride tells Qt that the editor wants the key, so it comes as a key
  // press instead of setting off a shortcut.
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (!isEnter(key) && key != Qt::Key_Escape) return false;
  // Both keys are the field's own, down and up.
  event->accept();
  // Releases and overrides are swallowed without acting; the line break or the cancel happens on
  // the press alone.
  if (type != QEvent::KeyPress) return true;
  if (isEnter(key)) {
    QTextCursor cursor = m_editor->textCursor();
    // Setting the position to the anchor drops the selection, so the selected text stays and is
    // not replaced. A selection dragged from 4 to 10 gets its line break at 4, one dragged from 10
    // back to 4 gets it at 10.
    const int base = cursor.anchor();
    cursor.setPosition(base);
    cursor.insertText(QStringLiteral("\n"));
    m_editor->setTextCursor(cursor);
  } else if (m_onEscape) {
    m_onEscape();
  }
  return true;
}

NoteTextField* buildNoteTextField(WindowContext& ctx, std::function<void()> onEscape) {
  return new NoteTextField(ctx, std::move(onEscape));
}

// ---- the dialog -------------------------------------------------------------------

QCoro::Task<bool> showConnEndAuditDialog(models::FFI& session, OverlayDialogManager& manager,
                                         std::optional<QString> type, QString title, QString text) {
  if (!models::allowAskForNoteAtEndOfConnection(&session, !type.has_value())) co_return false;
  auto shown = showAuditNoteDialog(session, manager, std::move(type), std::move(title), std::move(text));
  co_return co_await std::move(shown);
}

QCoro::Task<bool> showAuditNoteDialog(models::FFI& session, OverlayDialogManager& manager,
                                      std::optional<QString> type, QString title, QString text) {
  // The dialog can stay open for long, so the session is held weakly and checked before each later
  // use.
  QPointer<models::FFI> ffi(&session);
  WindowContext& ctx = session.context();
  // Must be read before type is filled in below; after that the two cases can no longer be told
  // apart.
  const bool closeConfirmation = !type.has_value();
  // Only this session's dialogs: other sessions may share the window.
  session.dialogManager().dismissAll();
  auto d = std::make_shared<NoteDialog>();
  d->allow = common::mainGetLocalBoolOptionSync(ctx, kAllowOption);
  d->fixed = common::isOptionFixed(ctx, kAllowOption);
  if (closeConfirmation) {
    type = QStringLiteral("info");
    title = QStringLiteral("Close");
    text = QStringLiteral("Are you sure to close the connection?");
  }
  const QString kind = *type;

  OverlayDialogManager::Builder builder = [&ctx, ffi, d, kind, title, text,
                                           closeConfirmation](const OverlayDialogManager::Close& close) {
    auto finish = [&ctx, ffi, d, close](bool result, std::optional<bool> reconnect) {
      // A second click while a save runs is dropped, so the note is not sent twice.
      if (d->busy) return;
      d->setBusy();
      ctx.scope().start([&] { return saveAndClose(ctx, ffi, d, close, result, reconnect); },
                        "Session Dialogs", "the audit note");
    };
    // False tells the caller that the close may go on; the reconnect buttons below answer true,
    // which keeps the session's tab.
    auto submit = [finish] { finish(false, std::nullopt); };
    // Nothing is saved; while a save runs, the dialog waits for it.
    auto cancel = [d, close] {
      if (!d->busy) close(QVariant(true));
    };

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("auditNote"));
    content->setFixedWidth(350);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(common::msgboxContent(ctx, kind, title, text));
    column->addSpacing(16);
    d->field = buildNoteTextField(ctx, cancel);
    column->addWidget(d->field);
    if (!d->fixed) {
      column->addSpacing(8);
      auto* ask = new QCheckBox(common::translate(ctx, QStringLiteral("note-at-conn-end-tip")));
      ask->setObjectName(QStringLiteral("noteAtConnEnd"));
      ask->setChecked(d->allow);
      ask->setStyleSheet(QStringLiteral("font-size:13px;"));
      // A toggle changes the shared state alone. The option is written by saveNote, so cancelling
      // leaves the stored value as it was.
      QObject::connect(ask, &QCheckBox::toggled, ask, [d](bool on) { d->allow = on; });
      column->addWidget(ask);
    }
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("noteSaving"));
    // A range of 0 to 0 makes Qt show a moving busy bar, as the progress of the request is not
    // known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(3);
    progress->hide();
    column->addSpacing(6);
    column->addWidget(progress);
    d->progress = progress;

    common::CustomAlertDialog::Options o;
    o.content = content;
    o.maxWidth = 500;
    // Each button goes to the dialog as an action and to the list that setBusy disables; one added
    // only to the actions would stay clickable during a save.
    auto add = [&](QPushButton* b) {
      o.actions.push_back(b);
      d->buttons.emplace_back(b);
    };
    add(common::dialogButton(ctx, QStringLiteral("OK"), submit));
    // "relay-hint" offers OK and Retry; "relay-hint2" offers OK, Retry and the relay button.
    if (kind == QLatin1String("relay-hint") || kind == QLatin1String("relay-hint2"))
      add(common::dialogButton(ctx, QStringLiteral("Retry"), [finish] { finish(true, false); }));
    if (kind == QLatin1String("relay-hint2"))
      add(common::dialogButton(ctx, QStringLiteral("Connect via relay"), [finish] { finish(true, true); }));
    if (closeConfirmation) add(common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}));
    o.onSubmit = submit;
    o.onCancel = cancel;
    return static_cast<QWidget*>(new common::CustomAlertDialog(ctx, std::move(o)));
  };
  auto shown = manager.show(std::move(builder));
  const OverlayDialogManager::Result result = co_await std::move(shown);
  // A dialog that ended without a result counts as false, like a submitted note.
  co_return result && result->toBool();
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(models::FFI& ffi, std::optional<QString> type,
                                                      QString title, QString text) {
  // The session's dialogs ask a close confirmation when no type is given.
  auto ask = ffi.dialogManager().connEndNote(type.value_or(QString()), title, text);
  co_return co_await std::move(ask);
}

}  // namespace app::desktop::widgets
