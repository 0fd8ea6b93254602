/*
 * Shows whether the service is reachable, fed by two independent sources. A timer polls the core
 * through askStatus(), which only writes state; notifiers on the service status, the public-server
 * flag and the stop flag then call rebuild(), which turns that state into the dot, the text and
 * the visible links. The poll therefore touches no widget itself, and a change made by another
 * screen shows up by the same path. The constructor picks one of two layouts from m_incomingOnly
 * before the first rebuild().
 */
#include "features/home/view/online_status_widget.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/view/home_links.h"
#include "kit/server_config.h"
#include "kit/translate.h"
#include "kit/widgets/link_label.h"

namespace app::desktop::widgets {

namespace {

using models::SvcStatus;

const QColor kOrange = QColor::fromRgba(0xFFF5853B);
const QColor kGreen = QColor::fromRgba(0xFF32BEA6);
const QColor kRed = QColor::fromRgba(0xFFE04F5F);

class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect());
  }
};

// Takes 0 as connecting and 1 as ready; every other number, negatives such as -1 included, counts
// as not ready.
SvcStatus statusOf(int number) {
  switch (number) {
    case 0:
      return SvcStatus::connecting;
    case 1:
      return SvcStatus::ready;
    default:
      return SvcStatus::notReady;
  }
}

QLabel* statusLabel() {
  auto* label = new QLabel;
  QFont f = label->font();
  f.setPixelSize(14);
  label->setFont(f);
  return label;
}

}  // namespace

OnlineStatusWidget::OnlineStatusWidget(WindowContext& ctx, std::function<void()> onSvcStatusChanged,
                                       QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_onSvcStatusChanged(std::move(onSvcStatusChanged)) {
  setObjectName(QStringLiteral("onlineStatus"));
  m_serviceStopped = ctx.container().find<QProperty<bool>>(QStringLiteral("stop-service"));
  // Without a home page nothing stops the service from here.
  if (!m_serviceStopped) m_serviceStopped = &m_noHomePage;
  try {
    m_incomingOnly = ctx.bind().isIncomingOnly();
  } catch (const std::exception& e) {
    // On failure m_incomingOnly keeps its default false, so the widget gets the one-line layout.
    qCDebug(lcHome).noquote() << "[Online Status] is_incoming_only failed:" << e.what();
  }

  auto* dot = new Dot(this);
  m_dot = dot;
  m_text = statusLabel();
  m_text->setObjectName(QStringLiteral("statusText"));
  m_startService = new LinkLabel(common::translate(ctx, QStringLiteral("Start service")), [&ctx] {
    ctx.scope().start([&] { return common::start_service(ctx, true); }, "Online Status",
                      "starting the service");
  });
  m_startService->setObjectName(QStringLiteral("startService"));
  // Only the tip is the link: the comma that joins it to the status is not.
  m_serverTip = new QWidget;
  // Holds the comma and the link together, so one setVisible() shows or hides both and no stray
  // comma is left.
  m_serverTip->setObjectName(QStringLiteral("serverTip"));
  auto* tipRow = new QHBoxLayout(m_serverTip);
  tipRow->setContentsMargins(0, 0, 0, 0);
  tipRow->setSpacing(0);
  auto* comma = statusLabel();
  comma->setText(QStringLiteral(", "));
  tipRow->addWidget(comma);
  auto* tip = new LinkLabel(common::translate(ctx, QStringLiteral("setup_server_tip")), [] {
    const QUrl url(desktop::pricingUrl());
    if (url.isValid()) QDesktopServices::openUrl(url);
  });
  tip->setObjectName(QStringLiteral("serverTipLink"));
  tipRow->addWidget(tip);

  if (m_incomingOnly) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The widths add up to 14 + 8 (dot) + 14 + 226 (text) + 8 (right margin) = 270, inside the
    // 280-wide pane.
    row->addSpacing(14);
    row->addWidget(dot);
    row->addSpacing(14);
    // At most 226 wide: the 280-wide pane leaves the line less once its
    // margins are taken, and a fixed box pushed the pane's controls out of view.
    m_text->setMaximumWidth(226);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_text->setWordWrap(true);
    row->addWidget(m_text);
    row->addStretch();
    column->addLayout(row);
    auto* link = new QHBoxLayout;
    link->setContentsMargins(22, 0, 0, 0);
    link->addWidget(m_startService);
    link->addStretch();
    column->addLayout(link);
    m_serverTip->hide();
  } else {
    setFixedHeight(42);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(14);
    row->addWidget(dot);
    row->addSpacing(14);
    row->addWidget(m_text);
    m_startService->setContentsMargins(14, 0, 0, 0);
    row->addWidget(m_startService);
    row->addWidget(m_serverTip);
    row->addStretch();
  }

  models::StateGlobal& state = ctx.stateGlobal();
  // The notifiers are kept in m_follow because a QPropertyNotifier stops reporting once destroyed.
  // Members are destroyed before the QWidget base deletes the child labels, so no notification
  // reaches a label already gone.
  m_follow.push_back(m_serviceStopped->addNotifier([this] { rebuild(); }));
  m_follow.push_back(state.svcStatus.addNotifier([this] { rebuild(); }));
  m_follow.push_back(isPublicServer.addNotifier([this] { rebuild(); }));
  // addNotifier() reports later changes only, so the first state is shown by this call; it also
  // runs onSvcStatusChanged once inside the constructor.
  rebuild();
  m_poll = std::make_unique<models::PeriodicTimer>(ctx.clock(), std::chrono::seconds(1), [this] {
    m_scope.start([this] { return askStatus(); }, "Online Status", "updating the status");
  });
}

OnlineStatusWidget::~OnlineStatusWidget() = default;

QString OnlineStatusWidget::statusText() const {
  return m_text->text();
}

bool OnlineStatusWidget::startServiceShown() const {
  // isHidden() tells whether the link itself was hidden, so the answer holds even while the window
  // is not on screen, where isVisible() would be false.
  return !m_startService->isHidden();
}

bool OnlineStatusWidget::serverTipShown() const {
  return !m_serverTip->isHidden();
}

// The stop flag outranks the polled status: with the flag set and a status of ready, the dot is
// orange, the text says the service is not running and the start link shows.
void OnlineStatusWidget::rebuild() {
  const bool stopped = m_serviceStopped->value();
  const SvcStatus status = m_ctx.stateGlobal().svcStatus.value();
  if (stopped || status == SvcStatus::connecting)
    m_dotColor = kOrange;
  else
    m_dotColor = status == SvcStatus::ready ? kGreen : kRed;
  static_cast<Dot*>(m_dot)->color = m_dotColor;
  m_dot->update();
  // Called after the dot colour is set but before the text, so a callback that reads statusText()
  // gets the previous line.
  if (m_onSvcStatusChanged) m_onSvcStatusChanged();
  QString key;
  if (stopped)
    key = QStringLiteral("Service is not running");
  else if (status == SvcStatus::connecting)
    key = QStringLiteral("connecting_status");
  else if (status == SvcStatus::notReady)
    key = QStringLiteral("not_ready_status");
  else
    key = QStringLiteral("Ready");
  m_text->setText(common::translate(m_ctx, key));
  m_startService->setVisible(stopped);
  m_serverTip->setVisible(!m_incomingOnly && !stopped && status == SvcStatus::ready &&
                          isPublicServer.value());
}

QCoro::Task<void> OnlineStatusWidget::updateStatus() {
  return m_scope.run([this] { return askStatus(); });
}

QCoro::Task<void> OnlineStatusWidget::askStatus() {
  WindowContext& ctx = m_ctx;
  const QString text = co_await ctx.bind().mainGetConnectStatus();
  const QJsonObject status = QJsonDocument::fromJson(text.toUtf8()).object();
  const QJsonValue number = status.value(QLatin1String("status_num"));
  // Accepts whole numbers in int range only. toInt() gives 0 for 1.5, which differs from 1.5, so
  // the poll ends with all state as it was; a missing key or text that is not a JSON object ends
  // it the same way.
  if (!number.isDouble() || number.toDouble() != double(number.toInt())) co_return;
  ctx.stateGlobal().svcStatus = statusOf(number.toInt());
  try {
    // A failure here keeps the last known server flag and still lets the count below, taken from
    // the first answer, be stored.
    isPublicServer = co_await ctx.bind().mainIsUsingPublicServer();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Online Status] main_is_using_public_server failed:" << e.what();
  }
  const QJsonValue count = status.value(QLatin1String("video_conn_count"));
  if (count.isDouble() && count.toDouble() == double(count.toInt()))
    ctx.stateGlobal().videoConnCount = count.toInt();
}

}  // namespace app::desktop::widgets
