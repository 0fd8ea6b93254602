/*
 * Shows one remote terminal as a tab page and ties its life to the connection it shares with the
 * peer's other terminals. The constructor takes the connection, registers a terminal model with it
 * and puts a view on top; the first turn of the event loop then opens the terminal or shows a
 * loading dialog. Size reports from the model set the padding and allow the view to take the
 * focus, which goes only to the selected tab. Work that must wait for a later turn is queued
 * through m_scope. The destructor undoes the registration before it releases the connection.
 */
#include "features/terminal/view/terminal_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <cmath>

#include "core/window_context.h"
#include "features/terminal/log.h"
#include "features/terminal/model/terminal_clipboard.h"
#include "features/terminal/model/terminal_model.h"
#include "features/terminal/view/terminal_session_ui.h"
#include "features/terminal/view/terminal_view.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop {

using namespace models;

namespace {
const QMargins kDefaultPadding{5, 2, 5, 2};
}  // namespace

// Shares the height left over by whole rows between top and bottom. A height of 520 with cells of
// 17 holds 30 rows, 510 in all, so 10 remain and each side gets 5. Without a usable height or cell
// height, or with less room than one row, the default padding is used.
QMargins TerminalPage::calculatePadding(double height, std::optional<double> cellHeight) {
  if (!std::isfinite(height) || height <= 0 || !cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0)
    return kDefaultPadding;
  const int rows = int(std::floor(height / *cellHeight));
  const double rest = height - rows * *cellHeight;
  if (rows <= 0 || !std::isfinite(rest) || rest < 0) return kDefaultPadding;
  const int vertical = int(rest / 2);
  return {kDefaultPadding.left(), vertical, kDefaultPadding.right(), vertical};
}

TerminalPage::TerminalPage(WindowContext& ctx, TerminalPageParams params, DesktopTabController& tabs,
                           QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_params(std::move(params)), m_tabs(&tabs), m_scope(ctx) {
  setObjectName(QStringLiteral("terminalPage"));
  connect(&tabs, &DesktopTabController::changed, this, &TerminalPage::onTabStateChanged);
  m_ffi = TerminalConnectionManager::of(ctx).getConnection(m_params.id, m_params.connection);
  // Pages of the same peer share the connection, so only the first installs the session's dialogs;
  // a second setUi() would replace the ones in use.
  if (!dynamic_cast<TerminalSessionUi*>(&m_ffi->dialogManager()))
    m_ffi->setUi(std::make_unique<TerminalSessionUi>(ctx, *m_ffi));
  m_model = std::make_unique<TerminalModel>(m_ffi, m_params.terminalId);
  m_model->clipboardWriteBlocked = m_params.clipboardWriteBlocked;
  m_model->clipboardWriteSucceeded = m_params.clipboardWriteSucceeded;
  qCInfo(lcTerminal).noquote() << "[TerminalPage] Terminal model created for terminal " +
                                      QString::number(m_params.terminalId);
  // Set before the view exists, so that the view's first size report already finds it.
  m_model->resizeObserver = [this](int cols, int rows, int cw, int ch) { onResized(cols, rows, cw, ch); };
  m_ffi->registerTerminalModel(m_params.terminalId, m_model->hooks());
  m_model->exitHook = [this] {
    // On the next turn, not inside the model's own event handling: the page goes with the tab.
    QMetaObject::invokeMethod(this, m_scope.callback([this] {
      if (m_tabs) m_tabs->closeBy(m_params.tabKey);
    }),
                              Qt::QueuedConnection);
  };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  m_view = new TerminalView(*m_model, this);
  // No focus until the terminal has a real size; onResized() lifts this.
  m_view->setFocusPolicy(Qt::NoFocus);
  m_view->onSecondaryTap = [this] { secondaryTap(); };
  column->addWidget(m_view);
  QMetaObject::invokeMethod(this, m_scope.callback([this] { afterFirstFrame(); }), Qt::QueuedConnection);
}

TerminalPage::~TerminalPage() {
  // The order matters: first no more tab changes, then no more session events for the model, and
  // only then is the model disposed.
  disconnect(m_tabs, nullptr, this, nullptr);
  m_ffi->unregisterTerminalModel(m_params.terminalId);
  m_model->dispose();
  // Deleted by hand because the view refers to *m_model. Left to QWidget's destructor it would go
  // after the members, with the model already destroyed.
  delete m_view;
  m_view = nullptr;
  TerminalConnectionManager::of(m_ctx).releaseConnection(m_params.id, m_ffi);
}

void TerminalPage::afterFirstFrame() {
  if (m_tabs && m_tabs->onSelected) m_tabs->onSelected(m_params.id);
  auto& manager = TerminalConnectionManager::of(m_ctx);
  // A session that became ready before this first frame opened the terminal already.
  const bool ready = m_model->opened() || m_ffi->ffiModel->peerInfo->isSet.value();
  // Another terminal on the connection, or a session that is ready, means there is nothing to wait
  // for. Otherwise the loading dialog below stays until the session is ready.
  if (manager.hasConnection(m_params.id) && (manager.getTerminalCount(m_params.id) > 1 || ready)) {
    m_scope.start([this]() -> QCoro::Task<void> { co_await m_model->openTerminal(); }, "[TerminalPage]",
                  "open");
    return;
  }
  // The cancel callback captures the context and not the page, since the dialog may outlive this
  // tab.
  WindowContext& ctx = m_ctx;
  m_ffi->dialogManager().showLoading(common::translate(ctx, QStringLiteral("Connecting...")),
                                     [&ctx] { common::closeConnection(ctx); });
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Before the first size report there is no cell height, and the default padding applies.
  m_view->setPadding(calculatePadding(height(), m_cellHeight));
}

void TerminalPage::onResized(int cols, int rows, int, int cellHeight) {
  m_cellHeight = cellHeight;
  // True only for the first report with columns and rows, so later resizes do not ask for the
  // focus again.
  if (m_view->focusPolicy() == Qt::NoFocus && cols > 0 && rows > 0) {
    m_view->setFocusPolicy(Qt::StrongFocus);
    requestFocusIfSelected();
  }
  // Padding follows the cell height on the next turn.
  QMetaObject::invokeMethod(
      this, m_scope.callback([this] { m_view->setPadding(calculatePadding(height(), m_cellHeight)); }),
      Qt::QueuedConnection);
}

// Compares keys, not positions, because indexes shift when tabs close; the range check covers an
// empty tab list.
bool TerminalPage::isSelectedTab() const {
  if (!m_tabs) return false;
  const int selected = m_tabs->selected();
  return selected >= 0 && selected < m_tabs->length() &&
         m_tabs->tabs()[size_t(selected)]->key == m_params.tabKey;
}

void TerminalPage::onTabStateChanged() {
  if (isSelectedTab()) requestFocusIfSelected();
}

// The conditions are checked again inside the queued call, as the selection or the focus may have
// changed by then. Without that, a tab left in the meantime could take the keys.
void TerminalPage::requestFocusIfSelected() {
  if (m_view->focusPolicy() == Qt::NoFocus) return;
  QMetaObject::invokeMethod(this, m_scope.callback([this] {
    if (m_view->focusPolicy() == Qt::NoFocus || m_view->hasFocus() || !isSelectedTab()) return;
    m_view->setFocus(Qt::OtherFocusReason);
  }),
                            Qt::QueuedConnection);
}

// Copies when something is selected and pastes otherwise. The text is read before the selection is
// cleared, and clearing it makes the next right-click a paste.
void TerminalPage::secondaryTap() {
  TerminalController& controller = *m_model->terminalController;
  if (controller.hasSelection()) {
    const QString text = controller.selectedText();
    controller.clearSelection();
    writeTerminalClipboardPlatform(text);
    return;
  }
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) m_model->terminal->paste(text);
}

}  // namespace app::desktop
