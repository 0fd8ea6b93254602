/*
 * Shows the state of a file clipboard transfer as a card at the bottom of the session area. A
 * status word is looked up to give a message, icon, button and bar, and a status without a look
 * hides the card. The card never changes the transfer state itself: its button and its timer call
 * back to the session glue at the end, which writes the model, and the model's properties then
 * drive setStatus again. Theme changes take a separate path that fades the card and shadow colours
 * step by step.
 */
#include "features/remote_desktop/view/clipboard_banner.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::desktop::widgets {

namespace {

constexpr int kWidth = 580;
constexpr int kEdge = 16;
constexpr auto kAutoDismiss = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kLookTransition{200};

bool complete(const QString& status) {
  return status == QLatin1String("ready") || status == QLatin1String("sent");
}

}  // namespace

// The single table from status to look. A word it doesn't list gives no value, which setStatus
// takes as the order to hide.
std::optional<ClipboardBannerLook> clipboardBannerLook(const QString& status) {
  using B = ClipboardBannerLook::Button;
  const QString copy = QStringLiteral("file_copy"), done = QStringLiteral("check_circle");
  const QString cancel = QStringLiteral("Cancel transfer"), dismiss = QStringLiteral("Dismiss");
  if (status == QLatin1String("receiving"))
    return ClipboardBannerLook{
        QStringLiteral("Receiving copied files. Wait until ready, then paste on this Mac."), copy, cancel,
        B::cancel, true};
  if (status == QLatin1String("ready"))
    return ClipboardBannerLook{
        QStringLiteral("Ready to paste \u2014 switch to Finder or another Mac app and paste."), done, dismiss,
        B::dismiss, true};
  if (status == QLatin1String("sending"))
    return ClipboardBannerLook{QStringLiteral("Sending copied files to the remote computer\u2026"), copy,
                               cancel, B::cancel, true};
  if (status == QLatin1String("sent"))
    return ClipboardBannerLook{QStringLiteral("Files sent. The destination app is finishing the paste."),
                               done, dismiss, B::dismiss, true};
  if (status == QLatin1String("failed"))
    return ClipboardBannerLook{QStringLiteral("File copy could not finish. Copy the files again and retry."),
                               copy, dismiss, B::dismiss, false};
  // The button stays in place but disabled, so a second cancel can't be sent while the first is
  // under way.
  if (status == QLatin1String("cancelling"))
    return ClipboardBannerLook{QStringLiteral("Cancelling file transfer\u2026"), copy, dismiss, B::disabled,
                               false};
  if (status == QLatin1String("cancelled"))
    return ClipboardBannerLook{QStringLiteral("File transfer cancelled."), copy, dismiss, B::dismiss, false};
  return std::nullopt;
}

// A finished transfer counts as full whatever the percentage says, so "ready" with -1 gives 1.0.
// Otherwise a negative percentage means unknown and gives no value, while "receiving" with 150 is
// clamped to 1.0.
std::optional<double> clipboardBannerProgress(const QString& status, int percent) {
  if (complete(status)) return 1.0;
  if (percent < 0) return std::nullopt;
  return std::clamp(percent, 0, 100) / 100.0;
}

GlimmersteadClipboardStatus::GlimmersteadClipboardStatus(WindowContext& ctx, std::function<void()> dismiss,
                                                         std::function<void()> cancel, QWidget* parent)
    : QFrame(parent), m_ctx(ctx), m_dismiss(std::move(dismiss)), m_cancel(std::move(cancel)) {
  setObjectName(QStringLiteral("clipboardBanner"));
  setAttribute(Qt::WA_StyledBackground);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 2);
  setGraphicsEffect(shadow);
  m_shown = themeLook();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 8, 4, 12);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  m_icon = new QLabel;
  m_icon->setFixedSize(20, 20);
  m_message = new QLabel;
  m_message->setWordWrap(true);
  m_button = new QToolButton;
  m_button->setAutoRaise(true);
  m_button->setIconSize(QSize(18, 18));
  row->addWidget(m_icon, 0, Qt::AlignVCenter);
  row->addSpacing(10);
  row->addWidget(m_message, 1);
  row->addWidget(m_button, 0, Qt::AlignVCenter);
  column->addLayout(row);

  m_barRow = new QWidget;
  auto* barRow = new QHBoxLayout(m_barRow);
  barRow->setContentsMargins(0, 0, 10, 0);
  barRow->setSpacing(10);
  m_bar = new QProgressBar;
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(4);
  m_percent = new QLabel;
  barRow->addWidget(m_bar, 1);
  barRow->addWidget(m_percent);
  column->addWidget(m_barRow);

  // The look is read at the moment of the click, so this one connection serves every status.
  connect(m_button, &QToolButton::clicked, this, [this] {
    if (!m_look) return;
    if (m_look->button == ClipboardBannerLook::Button::cancel && m_cancel) m_cancel();
    if (m_look->button == ClipboardBannerLook::Button::dismiss && m_dismiss) m_dismiss();
  });
  // The card lies outside any layout, so it watches its parent's resizes to stay at the bottom
  // centre.
  if (parent) parent->installEventFilter(this);
  connect(&ctx.theme(), &common::MyTheme::changed, this, &GlimmersteadClipboardStatus::followTheme);
  paintCard(m_shown);
  setStatus(QString(), -1);
}

GlimmersteadClipboardStatus::~GlimmersteadClipboardStatus() {
  m_autoDismiss.cancel();
}

void GlimmersteadClipboardStatus::setStatus(const QString& status, int percent) {
  // Must be worked out before the two members below are overwritten. It tells a new status from a
  // mere percentage update, which must not restart the dismiss timer.
  const bool changed = status != m_status || (!m_look && clipboardBannerLook(status));
  m_status = status;
  m_look = clipboardBannerLook(status);
  if (!m_look) {
    m_autoDismiss.cancel();
    hide();
    return;
  }
  m_message->setText(m_look->message);
  m_button->setToolTip(m_look->tooltip);
  m_button->setEnabled(m_look->button != ClipboardBannerLook::Button::disabled);
  m_barRow->setVisible(m_look->progressBar);
  const std::optional<double> progress = clipboardBannerProgress(status, percent);
  if (progress) {
    m_bar->setRange(0, 1000);
    // The bar counts in thousandths: 42 percent becomes 0.42, a bar value of 420 and the text
    // "42%".
    m_bar->setValue(static_cast<int>(std::lround(*progress * 1000)));
    m_percent->setText(QString::number(std::lround(*progress * 100)) + QLatin1Char('%'));
  } else {
    // A range of nothing is the bar without a figure.
    m_bar->setRange(0, 0);
    m_percent->clear();
  }
  m_percent->setVisible(progress.has_value());
  restyle();
  if (changed) {
    m_autoDismiss.cancel();
    // Finished and cancelled transfers leave by themselves after five seconds; "failed" stays
    // until the user closes it.
    if (complete(status) || status == QLatin1String("cancelled")) {
      m_autoDismiss = m_scope.singleShot(kAutoDismiss, [this] {
        // Asks the owner to dismiss instead of hiding here, so the model's state is cleared too
        // and the card hides through the next setStatus.
        if (m_dismiss) m_dismiss();
      });
    }
  }
  show();
  raise();
  // Comes after the texts and the bar are set, because the height depends on them.
  place();
}

QString GlimmersteadClipboardStatus::percentText() const {
  // Asks whether the label would show within this card, so the answer doesn't depend on the card's
  // own window being visible.
  return m_percent->isVisibleTo(const_cast<GlimmersteadClipboardStatus*>(this)) ? m_percent->text()
                                                                                : QString();
}

GlimmersteadClipboardStatus::CardLook GlimmersteadClipboardStatus::themeLook() const {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  QColor shadow = t.color.shadow;
  shadow.setAlphaF(0.3);
  return {t.surface, shadow};
}

void GlimmersteadClipboardStatus::paintCard(CardLook look) {
  // Records what is really painted, including colours halfway through a fade, so that a new theme
  // change can start from there.
  m_shown = look;
  // The selector with the object name keeps the background off the child widgets, and HexArgb
  // keeps the colour's alpha.
  setStyleSheet(QStringLiteral("QFrame#clipboardBanner{background:%1;border-radius:8px;}")
                    .arg(look.card.name(QColor::HexArgb)));
  if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
    shadow->setColor(look.shadow);
}

void GlimmersteadClipboardStatus::followTheme() {
  restyle();
  // Stops a fade still running; otherwise two chains of steps would paint in turn.
  m_transition.cancel();
  // Hidden, it takes the new look at once; shown, it moves there over 200 ms.
  if (!isVisible()) return paintCard(themeLook());
  m_from = m_shown;
  m_to = themeLook();
  m_transitionStart = m_ctx.clock().steadyMilliseconds();
  stepTransition();
}

// Progress comes from the clock and not from a count of steps, so late timers skip ahead without
// lengthening the fade. After 50 of 200 ms, t is 0.25 and a channel going from 200 to 100 stands
// at 175.
void GlimmersteadClipboardStatus::stepTransition() {
  const qint64 elapsed = m_ctx.clock().steadyMilliseconds() - m_transitionStart;
  const double t = std::clamp(double(elapsed) / kLookTransition.count(), 0.0, 1.0);
  auto mix = [t](QColor a, QColor b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
  };
  paintCard({mix(m_from.card, m_to.card), mix(m_from.shadow, m_to.shadow)});
  // About one step a frame, the last one at the end.
  const auto next = std::min<qint64>(16, kLookTransition.count() - elapsed);
  if (t < 1) m_transition = m_scope.singleShot(std::chrono::milliseconds(next), [this] { stepTransition(); });
}

// The icons are drawn in the theme's text colour, so they are made again for a new look as well as
// for a new theme.
void GlimmersteadClipboardStatus::restyle() {
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  if (m_look) {
    m_icon->setPixmap(common::iconPixmap(m_look->icon, t.onSurface, 20, devicePixelRatioF()));
    m_button->setIcon(common::icon(QStringLiteral("close"), t.onSurface, 18));
  }
}

void GlimmersteadClipboardStatus::place() {
  QWidget* area = parentWidget();
  if (!area) return;
  // An area 1000 wide gives the full 580 at x = 210; one 400 wide gives 400 - 32 = 368 at x = 16.
  const int width = std::min(kWidth, std::max(0, area->width() - 2 * kEdge));
  // The message wraps, so a narrower card needs more height; sizeHint serves when the layout gives
  // no height for the width.
  const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
  setGeometry((area->width() - width) / 2, area->height() - kEdge - height, width, height);
}

bool GlimmersteadClipboardStatus::eventFilter(QObject* watched, QEvent* event) {
  // A hidden card is skipped because setStatus places it again when it is shown.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return false;
}

namespace {

// Sends the cancel request and reports only its failure; success sets no state here. The caller
// has checked the pointer, but the session may go away during the wait, so the catch checks it
// again.
QCoro::Task<void> cancelFileClipboard(QPointer<models::FFI> ffi) {
  try {
    co_await ffi->bind().sessionToggleOption(ffi->sessionId,
                                             QStringLiteral("glimmerstead-cancel-file-clipboard"));
  } catch (const std::exception&) {
    if (ffi) ffi->ffiModel->setFileClipboardState(QStringLiteral("failed"));
  }
}

}  // namespace

GlimmersteadClipboardStatus* makeSessionClipboardBanner(WindowContext& ctx, models::FFI& ffi, QWidget* area) {
  QPointer<models::FFI> session(&ffi);
  auto dismiss = [session] {
    if (session) session->ffiModel->setFileClipboardState(QString());
  };
  auto cancel = [session] {
    if (!session) return;
    // Set before the request starts, so the button is disabled at once and a quick failure can
    // still replace it with "failed".
    session->ffiModel->setFileClipboardState(QStringLiteral("cancelling"));
    session->scope().start([&] { return cancelFileClipboard(session); }, "Remote Page",
                           "cancel file clipboard");
  };
  auto* banner = new GlimmersteadClipboardStatus(ctx, dismiss, cancel, area);
  models::FfiModel& model = *ffi.ffiModel;
  // Reads both values afresh, so a change of either one passes the current pair to the card.
  auto follow = [banner, session] {
    if (session)
      banner->setStatus(session->ffiModel->fileClipboardState(), session->ffiModel->fileClipboardPercent());
  };
  // The followers are kept in the banner because they capture its raw pointer and must not outlive
  // it.
  banner->m_followers.emplace_back(model.fileClipboardState(), follow);
  banner->m_followers.emplace_back(model.fileClipboardPercent(), follow);
  // Picks up a transfer that was already under way before the banner was made.
  follow();
  return banner;
}

}  // namespace app::desktop::widgets
