/*
 * Builds the window's dialogs and the fields and buttons inside them. CustomAlertDialog stacks
 * title, scrolling body and actions, and filters the application's events to handle Escape, Enter
 * and Tab before the focused control does. The ready-made dialogs hand a builder to an
 * OverlayDialogManager, which passes it a close function; the builder shares one submit and one
 * cancel closure between the buttons and the keys. Closing is up to those closures, and they
 * differ in whether they close before or after the action.
 */
#include "kit/widgets/dialog.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/log.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"

namespace app::common {

namespace {

// A negative weight leaves the weight of the widget's font as it is.
void setPixelSize(QWidget* w, int px, int weight = -1) {
  QFont f = w->font();
  f.setPixelSize(px);
  if (weight >= 0) f.setWeight(QFont::Weight(weight));
  w->setFont(f);
}

// An icon and a text side by side, 10 apart, centred.
QWidget* iconTitle(const QString& iconName, const QColor& color, const QString& text) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addStretch();
  auto* icon = new QLabel;
  icon->setPixmap(iconPixmap(iconName, color, 22));
  row->addWidget(icon);
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  setPixelSize(label, 19);
  label->setMaximumWidth(400);
  // The font size has to be set before this, because the text is cut by the label's current font
  // metrics.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 400));
  row->addWidget(label);
  row->addStretch();
  return title;
}

// The dialog's body: as tall as its content, up to what the window leaves it.
// QScrollArea keeps the content's first size hint for good, so a body that
// grows once shown (an error line, a section that appears) would scroll.
class DialogBodyScroll : public QScrollArea {
 public:
  // Keeps the base class's width and asks the content for its height anew on each call: a body
  // that grows from 200 to 230 px changes the hint from 200 to 230, as the scroll area here has no
  // frame.
  QSize sizeHint() const override {
    QSize hint = QScrollArea::sizeHint();
    if (widget()) hint.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
    return hint;
  }
};

}  // namespace

// The label is translated here, so callers pass the untranslated text. Without onPressed the
// button is shown disabled. It has no parent until a layout takes it in.
QPushButton* dialogButton(WindowContext& ctx, const QString& label, std::function<void()> onPressed,
                          DialogButtonOptions options) {
  auto* button = new QPushButton(translate(ctx, label));
  button->setProperty("kind", options.isOutline ? "outlined" : "filled");
  button->setAutoDefault(true);  // Enter presses the focused button
  button->setCursor(Qt::PointingHandCursor);
  if (!options.icon.isEmpty()) {
    const ThemeTokens& t = ctx.theme().tokens();
    button->setIcon(icon(options.icon, options.isOutline ? t.outlinedButtonText : t.raisedButtonText, 18));
  }
  if (onPressed) {
    QObject::connect(button, &QPushButton::clicked, button,
                     [onPressed = std::move(onPressed)] { onPressed(); });
  } else {
    button->setEnabled(false);
  }
  return button;
}

// ---- CustomAlertDialog ---------------------------------------------------------

CustomAlertDialog::CustomAlertDialog(WindowContext& ctx, Options options) : m_options(std::move(options)) {
  setProperty("kind", "dialog");
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool hasActions = !m_options.actions.empty();
  if (m_options.title) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(m_options.titlePadding.value_or(dialogTitlePadding()));
    box->addWidget(m_options.title);
    column->addLayout(box);
  }
  auto* scroll = new DialogBodyScroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("dialogBody"));
  body->setStyleSheet(QStringLiteral("QWidget#dialogBody{background:transparent;}"));
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(dialogContentPadding(hasActions));
  if (m_options.content) {
    // The smaller limit wins, so a content with its own tighter maximum keeps it. The minimum
    // below is bounded by the same value: a maximum of 300 gives a minimum of 300, one of 400
    // gives 360. A content that brings its own minimum keeps that.
    m_options.content->setMaximumWidth(std::min(m_options.maxWidth, m_options.content->maximumWidth()));
    // Fields and texts take a dialog's width rather than their own small one.
    if (m_options.content->minimumWidth() == 0)
      m_options.content->setMinimumWidth(std::min(360, m_options.content->maximumWidth()));
    bodyLayout->addWidget(m_options.content);
  }
  scroll->setWidget(body);
  scroll->viewport()->setAutoFillBackground(false);
  // The body grows with its content up to the window; beyond, it scrolls.
  scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  // The stretch gives spare height to the body, while title and actions keep their own.
  column->addWidget(scroll, 1);
  if (hasActions) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(dialogActionsPadding());
    row->setSpacing(0);
    row->addStretch();
    for (QWidget* action : m_options.actions) {
      row->addSpacing(dialogButtonPadding().left());
      row->addWidget(action);
    }
    column->addLayout(row);
  }
  (void)ctx;
  // Keys reaching any control of the dialog pass here first.
  qApp->installEventFilter(this);
}

// The application drops the event filter by itself when the dialog is destroyed, as QObject does
// for filter objects.
CustomAlertDialog::~CustomAlertDialog() = default;

void CustomAlertDialog::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Waits until the current event is done, so that a field that has taken the focus by then keeps
  // it. Otherwise the dialog takes it, because the key filter handles just keys sent to the dialog
  // or its children. As the context object, a dialog destroyed earlier cancels the call.
  QTimer::singleShot(0, this, [this] {
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) return;
    setFocus(Qt::OtherFocusReason);
  });
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::LayoutRequest && watched->objectName() == QLatin1String("dialogBody")) {
    // A body that grows once shown makes the dialog grow with it.
    auto* body = qobject_cast<QWidget*>(watched);
    // The filter sees the bodies of other dialogs too, hence the ancestor check. updateGeometry
    // makes the layout ask DialogBodyScroll for its size hint again.
    if (body && isAncestorOf(body)) {
      if (auto* scroll = findChild<QScrollArea*>()) scroll->updateGeometry();
    }
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // An application filter sees events for the whole program, also those sent to objects that are
  // not widgets, such as QWindow. Just keys for this visible dialog and its children go on; the
  // rest pass untouched.
  if (!widget || !isVisible() || (widget != this && !isAncestorOf(widget))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::ShortcutOverride) {
    // Ours to take before any shortcut of the page below.
    const int k = key->key();
    // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of firing a
    // shortcut; that press then comes back through this filter to handleKey.
    if (k == Qt::Key_Escape || k == Qt::Key_Tab) event->accept();
    return false;
  }
  const int k = key->key();
  if (type == QEvent::KeyRelease) {
    // The matching key-up of a consumed key-down is consumed too.
    return k == Qt::Key_Escape || k == Qt::Key_Tab ||
           ((k == Qt::Key_Return || k == Qt::Key_Enter) && !m_tabPressed && m_options.onSubmit);
  }
  return handleKey(key);
}

// True means consumed, so the focused control does not see the key. Escape is consumed even
// without onCancel. Enter submits until Tab has been used; after that it goes to the focused
// control, so that Enter on Cancel presses Cancel rather than submitting. The callbacks may close
// the dialog, so no member is read after them.
bool CustomAlertDialog::handleKey(QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Escape:
      if (m_options.onCancel) m_options.onCancel();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (m_tabPressed || !m_options.onSubmit) return false;
      m_options.onSubmit();
      return true;
    case Qt::Key_Tab:
      focusNext();
      m_tabPressed = true;
      return true;
    default:
      return false;
  }
}

// Walks the children in the order findChildren lists them, not in Qt's tab order. The scroll area
// is left out because it accepts Tab focus itself and would be an extra stop.
void CustomAlertDialog::focusNext() {
  QList<QWidget*> chain;
  for (QWidget* w : findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled() &&
        !qobject_cast<QScrollArea*>(w))
      chain << w;
  }
  if (chain.isEmpty()) return;
  const int at = chain.indexOf(QApplication::focusWidget());
  // Wraps at the end: with three controls and the focus on index 2, (2 + 1) % 3 = 0. If the focus
  // is on none of them, indexOf gives -1 and the first control is taken.
  chain[(at + 1) % chain.size()]->setFocus(Qt::TabFocusReason);
}

// ---- DialogTextField -----------------------------------------------------------

DialogTextField::DialogTextField(WindowContext& ctx, Options options, QWidget* parent)
    : QWidget(parent), m_ctx(ctx) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(4);
  if (!options.title.isEmpty()) {
    auto* title = new QLabel(options.title);
    setPixelSize(title, 12);
    title->setStyleSheet(
        QStringLiteral("color:%1;").arg(ctx.theme().tokens().hintColor.name(QColor::HexArgb)));
    column->addWidget(title);
  }
  m_field = new QLineEdit;
  m_field->setPlaceholderText(options.hintText);
  if (options.obscureText) m_field->setEchoMode(QLineEdit::Password);
  if (options.maxLength > 0) m_field->setMaxLength(options.maxLength);
  column->addWidget(m_field);
  if (!options.helperText.isEmpty()) {
    auto* helper = new QLabel(options.helperText);
    helper->setWordWrap(true);
    setPixelSize(helper, 12);
    column->addWidget(helper);
  }
  m_error = new QLabel;
  // Errors carry servers' texts: never read as markup.
  m_error->setTextFormat(Qt::PlainText);
  m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_error->setWordWrap(true);
  m_error->setContentsMargins(12, 4, 0, 0);
  setPixelSize(m_error, 12);
  column->addWidget(m_error);
  // Needs m_error to exist; without an error text this hides the label, which then takes no room
  // in the column.
  setErrorText(options.errorText);
  setFocusProxy(m_field);
}

void DialogTextField::setErrorText(const std::optional<QString>& text) {
  // The colour is read again on each call, so an error set after a change of theme has the new
  // look's colour.
  m_error->setStyleSheet(QStringLiteral("color:%1;").arg(m_ctx.theme().tokens().error.name(QColor::HexArgb)));
  m_error->setText(text.value_or(QString()));
  m_error->setVisible(text.has_value());
}

std::optional<QString> DialogTextField::errorText() const {
  // isHidden asks whether the label itself was hidden. isVisible would also be false while the
  // dialog is not yet on screen, and an error set at construction would seem to be missing.
  if (m_error->isHidden()) return std::nullopt;
  return m_error->text();
}

// ---- PasswordWidget ------------------------------------------------------------

PasswordWidget::PasswordWidget(WindowContext& ctx, bool autoFocus, std::optional<QString> title,
                               std::optional<QString> hintText, std::optional<QString> errorText)
    : DialogTextField(ctx, {translate(ctx, title.value_or(QStringLiteral("Password"))),
                            translate(ctx, hintText.value_or(QStringLiteral("Enter your password"))),
                            {},
                            errorText,
                            true}),
      m_ctx(ctx) {
  field()->addAction(icon(QStringLiteral("lock_outline"), ctx.theme().tokens().hintColor, 18),
                     QLineEdit::LeadingPosition);
  // Created without an icon; updateEye() picks it from m_visible, so it has to run after m_eye is
  // set.
  m_eye = field()->addAction(QIcon(), QLineEdit::TrailingPosition);
  connect(m_eye, &QAction::triggered, this, &PasswordWidget::toggleVisible);
  updateEye();
  // The field is the timer's context, so if it is destroyed within the 50 ms the call is cancelled
  // and f is not used.
  if (autoFocus) QTimer::singleShot(50, field(), [f = field()] { f->setFocus(Qt::OtherFocusReason); });
}

void PasswordWidget::toggleVisible() {
  m_visible = !m_visible;
  field()->setEchoMode(m_visible ? QLineEdit::Normal : QLineEdit::Password);
  updateEye();
}

void PasswordWidget::updateEye() {
  // The light look's primary colour in either look.
  m_eye->setIcon(icon(m_visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                      lightTokens().primary, 18));
}

// ---- count-down buttons --------------------------------------------------------

CountDownButton::CountDownButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed,
                                 int submitTimeout, bool pressOnTimeout)
    : m_ctx(ctx),
      m_text(text),
      m_onPressed(std::move(onPressed)),
      m_remaining(submitTimeout),
      m_pressOnTimeout(pressOnTimeout),
      m_timer(new QTimer(this)) {
  setProperty("kind", "outlined");
  setAutoDefault(true);
  // Without an action the button is disabled, but the count-down still runs and changes the label.
  setEnabled(bool(m_onPressed));
  connect(this, &QPushButton::clicked, this, [this] {
    if (m_onPressed) m_onPressed();
  });
  relabel();
  m_timer->setInterval(1000);
  connect(m_timer, &QTimer::timeout, this, &CountDownButton::tick);
  m_timer->start();
}

void CountDownButton::relabel() {
  setText(translate(m_ctx, m_text) + QStringLiteral(" (") + QString::number(m_remaining) +
          QStringLiteral("s)"));
}

// The end comes one tick after the label reaches 0: from 2, the ticks show 1 and 0, and the third
// stops the timer and, if asked for, runs the action. It calls m_onPressed directly, so no clicked
// signal is sent then.
void CountDownButton::tick() {
  if (m_remaining > 0) {
    --m_remaining;
    relabel();
    return;
  }
  m_timer->stop();
  if (m_pressOnTimeout && m_onPressed) m_onPressed();
}

TestCountDownButton::TestCountDownButton(WindowContext& ctx, const QString& text,
                                         std::function<void()> onPressed, int seconds)
    : m_label(translate(ctx, text)),
      m_onPressed(std::move(onPressed)),
      m_seconds(seconds),
      m_timer(new QTimer(this)) {
  setProperty("kind", "filled");
  setText(m_label);
  m_timer->setInterval(1000);
  connect(m_timer, &QTimer::timeout, this, &TestCountDownButton::tick);
  // Runs the action first, then locks the button and starts the count. The label changes to the
  // remaining seconds until tick() restores it.
  connect(this, &QPushButton::clicked, this, [this] {
    if (m_counting) return;
    if (m_onPressed) m_onPressed();
    m_counting = true;
    m_remaining = m_seconds;
    setEnabled(false);
    setText(QString::number(m_remaining) + QStringLiteral(" s"));
    m_timer->start();
  });
}

// As above, 0 is shown for one tick: with 2 seconds the label goes "2 s", "1 s", "0 s", and the
// third tick unlocks the button, which can then be pressed again.
void TestCountDownButton::tick() {
  if (m_remaining > 0) {
    --m_remaining;
    setText(QString::number(m_remaining) + QStringLiteral(" s"));
    return;
  }
  m_timer->stop();
  m_counting = false;
  setEnabled(true);
  setText(m_label);
}

// ---- ready-made dialogs ----------------------------------------------------------

void deleteConfirmDialog(WindowContext& ctx, std::function<QCoro::Task<>()> action, const QString& title) {
  // The builder below holds ctx by reference, so the window's context must outlive the dialog.
  OverlayDialogManager& manager = ctx.dialogManager();
  (void)manager.show([&ctx, action, title](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    // Closes only once the action succeeded; a failure leaves the dialog open.
    auto submit = [action, close]() {
      // The coroutine lambda captures nothing and takes its data as parameters by value. Those are
      // copied into the coroutine's frame and live across co_await, whereas captures would belong
      // to the lambda object, a temporary that is gone once this statement ends.
      [](std::function<QCoro::Task<>()> act, OverlayDialogManager::Close done) -> QCoro::Task<> {
        try {
          co_await act();
          done(std::nullopt);
        } catch (const std::exception& e) {
          qCDebug(lcKit).noquote() << "[deleteConfirmDialog]" << e.what();
        }
      }(action, close);
    };
    CustomAlertDialog::Options o;
    o.title = iconTitle(QStringLiteral("delete"), QColor(0xF4, 0x43, 0x36), title);
    // The title asks the question, so the body is empty; CustomAlertDialog still gives this widget
    // its minimum width of up to 360.
    o.content = new QWidget;
    o.actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
                 dialogButton(ctx, QStringLiteral("OK"), submit, {QStringLiteral("done"), false})};
    o.onSubmit = submit;
    o.onCancel = cancel;
    return new CustomAlertDialog(ctx, std::move(o));
  });
}

void CommonConfirmDialog(WindowContext& ctx, OverlayDialogManager& manager, const QString& content,
                         std::function<void()> action) {
  (void)manager.show([&ctx, content, action](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    // Closes before the action runs, unlike deleteConfirmDialog, so the dialog does not wait for
    // the outcome. An empty action makes OK a plain close.
    auto submit = [close, action] {
      close(std::nullopt);
      if (action) action();
    };
    auto* text = new QLabel(content);
    text->setWordWrap(true);
    text->setContentsMargins(0, 0, 0, 12);
    setPixelSize(text, 15);
    CustomAlertDialog::Options o;
    o.content = text;
    o.actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 dialogButton(ctx, QStringLiteral("OK"), submit)};
    o.onSubmit = submit;
    o.onCancel = cancel;
    return new CustomAlertDialog(ctx, std::move(o));
  });
}

// OK trims the name, lets the validator judge it, then submits and closes. A problem is shown
// under the field and keeps the dialog open; nullopt from the validator means the name is
// accepted. The submit callback gets the name even if it equals oldName.
void renameDialog(WindowContext& ctx, const QString& oldName, std::function<void(QString)> submit,
                  std::function<void()> onCancel, NameValidator validator) {
  (void)ctx.dialogManager().show([&ctx, oldName, submit, onCancel,
                                  validator](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new DialogTextField(ctx, {translate(ctx, QStringLiteral("Name")), {}, {}, {}});
    field->field()->setText(oldName);
    column->addWidget(field);
    auto* progress = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(2);
    progress->hide();
    column->addWidget(progress);
    // The closures use guarded pointers because submit or close may delete these widgets while ok
    // is still running; the pointers then read as null.
    QPointer<DialogTextField> fieldRef(field);
    QPointer<QProgressBar> progressRef(progress);
    auto ok = [fieldRef, progressRef, submit, validator, close] {
      if (!fieldRef) return;
      const QString name = fieldRef->field()->text().trimmed();
      if (validator) {
        const std::optional<QString> problem = validator(name);
        // Also called with nullopt, which clears the message of an earlier attempt.
        fieldRef->setErrorText(problem);
        if (problem) return;
      }
      if (progressRef) progressRef->show();
      if (submit) submit(name);
      close(std::nullopt);
      if (progressRef) progressRef->hide();
    };
    auto cancel = [onCancel, close] {
      // The caller hears of the cancel before the dialog is closed, from the button and from
      // Escape alike.
      if (onCancel) onCancel();
      close(std::nullopt);
    };
    CustomAlertDialog::Options o;
    o.title =
        iconTitle(QStringLiteral("edit"), QColor(0x00, 0x71, 0xFF), translate(ctx, QStringLiteral("Rename")));
    o.content = body;
    o.actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
                 dialogButton(ctx, QStringLiteral("OK"), ok, {QStringLiteral("done"), false})};
    o.onSubmit = ok;
    o.onCancel = cancel;
    auto* dialog = new CustomAlertDialog(ctx, std::move(o));
    // Delayed until the builder has returned, as the field is not yet on screen here; if the field
    // goes first, the call is dropped.
    QTimer::singleShot(0, field->field(), [f = field->field()] { f->setFocus(); });
    return dialog;
  });
}

}  // namespace app::common
