/*
 * Shows the installer's one page and hands the user's choices to the core. InstallPage puts
 * InstallPageBody into a tab frame without a maximize button; the body reads the default path and
 * options from the core, lets the user change them, and passes them on in install(). setPhase
 * decides which controls respond while the printer is looked up or the installation runs. Cancel
 * and the window's own close control both end in closeWindow. The folder choice and printer lookup
 * run in m_scope, while installing and closing run in the window's scope.
 */
#include "features/home/view/install_page.h"

#include <window_port/window_port.h>
#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/view/home_links.h"
#include "kit/icons.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/link_label.h"
#include "session/model.h"
#include "session/tabbar_widget.h"

namespace app::desktop {

namespace {

using common::translate;
using namespace std::chrono_literals;

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

void logPrinterFailure(const QString& what) {
  qCDebug(lcHome).noquote() << "Failed to check printer installation status: " + what;
}

// Blocks in the modal dialog until it closes; the Task form is what chooseFolder takes. A
// cancelled dialog gives an empty string.
QCoro::Task<QString> systemFolderChooser(QString start) {
  co_return QFileDialog::getExistingDirectory(nullptr, QString(), start);
}

}  // namespace

InstallPageBody::InstallPageBody(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), chooseFolder(systemFolderChooser), m_ctx(ctx) {
  setObjectName(QStringLiteral("installPageBody"));
  generated_bridge::VelmoranImpl& bind = ctx.bind();
  QString path;
  QJsonObject options;
  bool showRunWithout = false;
  // A throw here doesn't stop the page: whatever wasn't read keeps its default. If the options
  // call throws, the path is already set, and the empty options leave both shortcut boxes ticked
  // and the printer box clear. Malformed JSON also ends as an empty object.
  try {
    path = bind.installInstallPath();
    options = QJsonDocument::fromJson(bind.installInstallOptions().toUtf8()).object();
    showRunWithout = bind.installShowRunWithoutInstall();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Install Page]" << e.what();
  }
  // A shortcut is off only for the string "0". A missing key reads as an empty string and so
  // counts as on, and so does a JSON number 0, for which toString() is empty too.
  auto optionOn = [&](const char* key) {
    return options.value(QLatin1String(key)).toString() != QLatin1String("0");
  };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The window's background shows through, light or dark.
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* inner = new QWidget;
  scroll->setWidget(inner);
  // Has to follow setWidget, which turns autoFillBackground on for the widget it takes.
  inner->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(52, 39, 52, 39);
  column->setSpacing(0);

  auto* title = new QLabel(translate(ctx, QStringLiteral("Installation")));
  title->setObjectName(QStringLiteral("installTitle"));
  QFont big = title->font();
  big.setPixelSize(26);
  title->setFont(big);
  column->addWidget(title);

  auto* pathRow = new QHBoxLayout;
  pathRow->setContentsMargins(0, 26, 0, 26);
  pathRow->setSpacing(10);
  pathRow->addWidget(new QLabel(translate(ctx, QStringLiteral("Installation Path")) + QStringLiteral(":")));
  m_path = new QLineEdit(path);
  m_path->setObjectName(QStringLiteral("installPath"));
  m_path->setReadOnly(true);
  pathRow->addWidget(m_path, 1);
  m_changePath = common::dialogButton(
      ctx, QStringLiteral("Change Path"),
      [this] { m_scope.start([this] { return selectInstallPath(); }, "Install Page", "choosing the path"); },
      {QStringLiteral("folder"), true});
  m_changePath->setObjectName(QStringLiteral("changePath"));
  pathRow->addWidget(m_changePath);
  column->addLayout(pathRow);

  auto option = [&](const QString& label, bool on, const char* name, int below) {
    auto* box = new QCheckBox(label);
    box->setObjectName(QLatin1String(name));
    box->setChecked(on);
    column->addWidget(box);
    column->addSpacing(below);
    return box;
  };
  m_startMenu = option(translate(ctx, QStringLiteral("Create start menu shortcuts")),
                       optionOn("STARTMENUSHORTCUTS"), "startMenu", 7);
  m_desktopIcon = option(translate(ctx, QStringLiteral("Create desktop icon")), optionOn("DESKTOPSHORTCUTS"),
                         "desktopIcon", 7);
  // Unlike the shortcuts this is opt-in: the box is ticked only for "1", so a missing key leaves
  // it clear.
  m_printer = option(translate(ctx, QStringLiteral("Install {%1} Printer").arg(common::appName(ctx))),
                     options.value(QLatin1String("PRINTER")).toString() == QLatin1String("1"), "printer", 0);

  // The agreement notice and the link to the terms.
  auto* agreement = new QFrame;
  agreement->setObjectName(QStringLiteral("agreementBox"));
  agreement->setStyleSheet(QStringLiteral("QFrame#agreementBox{border:1px solid %1;border-radius:8px;}")
                               .arg(css(ctx.theme().tokens().hintColor)));
  auto* agreementRow = new QHBoxLayout(agreement);
  agreementRow->setContentsMargins(14, 14, 14, 14);
  agreementRow->setSpacing(12);
  auto* info = new QLabel;
  info->setPixmap(common::iconPixmap(QStringLiteral("info"), ctx.theme().tokens().hintColor, 32));
  agreementRow->addWidget(info, 0, Qt::AlignTop);
  auto* agreementText = new QVBoxLayout;
  agreementText->setSpacing(13);
  auto* tip = new QLabel(translate(ctx, QStringLiteral("agreement_tip")));
  tip->setWordWrap(true);
  agreementText->addWidget(tip);
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(4);
  auto* launch = new QLabel;
  launch->setPixmap(common::iconPixmap(QStringLiteral("launch"), ctx.theme().tokens().primary, 16));
  linkRow->addWidget(launch);
  auto* link = new widgets::LinkLabel(translate(ctx, QStringLiteral("End-user license agreement")),
                                      [] { QDesktopServices::openUrl(QUrl(privacyUrl())); });
  link->setObjectName(QStringLiteral("licenseLink"));
  link->setToolTip(privacyUrl());
  linkRow->addWidget(link);
  linkRow->addStretch();
  agreementText->addLayout(linkRow);
  agreementRow->addLayout(agreementText, 1);
  column->addSpacing(26);
  column->addWidget(agreement);
  column->addSpacing(26);
  column->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  m_progress = new QProgressBar;
  m_progress->setObjectName(QStringLiteral("installProgress"));
  m_progress->setRange(0, 0);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(6);
  buttons->addWidget(m_progress, 1);
  buttons->addStretch();
  m_cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), [this] { closeWindow(); },
                                  {QStringLiteral("close"), true});
  m_cancel->setObjectName(QStringLiteral("cancelInstall"));
  buttons->addWidget(m_cancel);
  m_install = common::dialogButton(ctx, QStringLiteral("Accept and Install"), [this] { install(); },
                                   {QStringLiteral("done"), false});
  m_install->setObjectName(QStringLiteral("acceptAndInstall"));
  buttons->addWidget(m_install);
  if (!showRunWithout) {
    m_runWithout =
        common::dialogButton(ctx, QStringLiteral("Run without install"),
                             [&ctx] {
                               ctx.scope().start([&] { return ctx.bind().installRunWithoutInstall(); },
                                                 "Install Page", "running without install");
                             },
                             {QStringLiteral("screen_share"), true});
    m_runWithout->setObjectName(QStringLiteral("runWithoutInstall"));
    buttons->addWidget(m_runWithout);
  }
  column->addLayout(buttons);

  setPhase(true, true, false);
  // A printer preselected by the options is checked against the core's answer, which may clear the
  // box again. With the box clear nothing is asked.
  if (m_printer->isChecked()) loadPrinterStatus();
}

// The timeout's callback reaches this page through finish, so it must not fire any more. m_window
// is null if the page was never shown.
InstallPageBody::~InstallPageBody() {
  m_printerTimeout.cancel();
  if (m_window) m_window->removeEventFilter(this);
}

// Three states are in use: (true, true, false) when idle, (false, true, true) while the printer is
// looked up, with Cancel still working, and (false, false, true) while installing. m_runWithout
// isn't built in every case, hence the null test in the loop.
void InstallPageBody::setPhase(bool buttons, bool cancel, bool progress) {
  for (QWidget* w : {static_cast<QWidget*>(m_changePath), static_cast<QWidget*>(m_install),
                     static_cast<QWidget*>(m_runWithout), static_cast<QWidget*>(m_startMenu),
                     static_cast<QWidget*>(m_desktopIcon), static_cast<QWidget*>(m_printer)})
    if (w) w->setEnabled(buttons);
  m_cancel->setEnabled(cancel);
  m_progress->setVisible(progress);
}

// Each chosen word brings its own leading space: start menu and printer without the desktop icon
// give " startmenu printer", and nothing ticked gives an empty string.
QString InstallPageBody::optionText() const {
  QString text;
  if (m_startMenu->isChecked()) text += QStringLiteral(" startmenu");
  if (m_desktopIcon->isChecked()) text += QStringLiteral(" desktopicon");
  if (m_printer->isChecked()) text += QStringLiteral(" printer");
  return text;
}

// Nothing here unlocks the controls again. The button is disabled during the printer lookup, so
// optionText() reads the printer box after that lookup has settled.
void InstallPageBody::install() {
  setPhase(false, false, true);
  // What follows is the core's: the page stays as it is.
  m_ctx.scope().start([&] { return m_ctx.bind().installInstallMe(optionText(), m_path->text()); },
                      "Install Page", "installing");
}

QCoro::Task<void> InstallPageBody::selectInstallPath() {
  WindowContext& ctx = m_ctx;
  const QString folder = co_await models::cancellable(chooseFolder(m_path->text()));
  if (folder.isEmpty()) co_return;
  const QString name = co_await ctx.bind().mainGetAppName();
  // The app's own folder is appended to the choice: "/apps" and the name "Foo" give "/apps/Foo"
  // where "/" is the separator. The field is read-only, so after construction the path changes
  // only here.
  m_path->setText(folder + QDir::separator() + name);
}

// Runs the core's answer against a five-second limit, and the first to arrive settles the matter.
// Timeout, error and any answer but "true" clear the box. An answer after seven seconds finds
// settled already true and is dropped, so it can't flip a box the user may have changed since.
void InstallPageBody::loadPrinterStatus() {
  setPhase(false, true, true);
  auto settled = std::make_shared<bool>(false);
  auto finish = [this, settled](bool installed) {
    if (*settled) return;
    *settled = true;
    m_printerTimeout.cancel();
    m_printer->setChecked(installed);
    setPhase(true, true, false);
  };
  m_printerTimeout = m_scope.singleShot(5s, [finish] {
    logPrinterFailure(QStringLiteral("timed out"));
    finish(false);
  });
  // Captures nothing and takes its values as parameters, which are kept in the coroutine frame.
  // Captures would live in the lambda object, which is gone once this method returns, while the
  // coroutine may still be waiting.
  auto ask = [](WindowContext& ctx, std::shared_ptr<bool> settled, auto finish) -> QCoro::Task<void> {
    QString answer;
    try {
      answer = co_await ctx.bind().mainGetCommon(QStringLiteral("is-printer-installed"));
    } catch (const std::exception& e) {
      if (!*settled) logPrinterFailure(QString::fromUtf8(e.what()));
      finish(false);
      co_return;
    }
    if (*settled) co_return;
    if (answer != QLatin1String("true") && answer != QLatin1String("false")) logPrinterFailure(answer);
    finish(answer == QLatin1String("true"));
  };
  m_scope.start([&] { return ask(m_ctx, settled, finish); }, "Install Page", "checking the printer");
}

// Closing the host window may send the Close event that eventFilter turns into another call;
// m_closing makes that second call return at once.
void InstallPageBody::closeWindow() {
  if (m_closing) return;
  m_closing = true;
  if (models::FFI* ffi = m_ctx.globalFFI())
    m_ctx.scope().start([&] { return ffi->close(); }, "Install Page", "closing the session container");
  if (runner::WindowPort* host = m_ctx.host()) (void)host->close(host->windowId());
}

// The body is built without a parent, so its top-level window can't be found in the constructor.
// The filter goes in on the first show, and later shows change nothing.
void InstallPageBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_window) return;
  m_window = window();
  m_window->installEventFilter(this);
}

bool InstallPageBody::eventFilter(QObject* watched, QEvent* event) {
  // The window's own close control ends it as Cancel does.
  if (watched == m_window && event->type() == QEvent::Close) closeWindow();
  // The base returns false, so the Close event still reaches the window.
  return QWidget::eventFilter(watched, event);
}

InstallPage::InstallPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_controller(std::make_shared<DesktopTabController>(DesktopTabType::main)) {
  setObjectName(QStringLiteral("installPage"));
  ctx.container().put(m_controller);
  auto tab = std::make_shared<TabInfo>();
  tab->key = tab->label = QStringLiteral("install");
  tab->closable = false;
  m_body = new InstallPageBody(ctx);
  tab->page = m_body;
  m_controller->add(tab);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  options.showMaximize = false;
  column->addWidget(new DesktopTab(ctx, *m_controller, options));
}

// DesktopTabPage registers its controller under the same type, so the entry may belong to another
// page by now. It is removed only while it is still this page's own.
InstallPage::~InstallPage() {
  if (m_ctx.container().find<DesktopTabController>() == m_controller.get())
    m_ctx.container().remove<DesktopTabController>();
}

}  // namespace app::desktop
