/*
 * Runs the page of one file-transfer session: a local pane, a remote pane and the list of jobs.
 * The constructor calls `start`, which sets up the dialogs and the session's UI, then the file
 * model and its questions, then the connection, and last the widgets that show them. The job list
 * rebuilds its cards from the job table after each burst of changes, and files dropped on the
 * remote pane are sent through the model. `dispose` cuts the callbacks, deletes the widgets and
 * hands session and model to a task kept by the window, because closing them can take longer than
 * the page lives.
 */
#include "features/file_transfer/view/file_manager_page.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <utility>

#include "core/consts.h"
#include "core/dependency_container.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/model/file_model.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/view/file_dialogs.h"
#include "features/file_transfer/view/file_manager_view.h"
#include "features/file_transfer/view/page_rules.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/session_hooks.h"
#include "session/wakelock.h"
#include "session/window_positions.h"

namespace app::views {

namespace {

using models::FFI;

// None means that the key is missing or holds something other than text, which keeps "not given"
// apart from an empty text. Numbers are not converted.
std::optional<QString> pageText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

// Keeps "not given" apart from false; the text "true" or the number 1 counts as not given.
std::optional<bool> pageBool(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

// The session's dialogs when the window has none of its own to offer: message
// boxes and the loading notice over the page.
class PlainPageUi : public models::SessionUi {
 public:
  // Keeps references to the context and the manager, so both must outlive the session that owns
  // this object. When the page made the manager itself, `dispose` passes it to the closing task
  // for that reason.
  PlainPageUi(WindowContext& ctx, common::OverlayDialogManager& manager, QUuid sessionId, QString peerId)
      : m_ctx(ctx), m_manager(manager), m_sessionId(sessionId), m_peerId(std::move(peerId)) {}
  void dismissAll() override { m_manager.dismissAll(); }
  void dismissByTag(const QString& tag) override { m_manager.dismissByTag(tag); }
  bool existing(const QString& tag) const override { return m_manager.existing(tag); }
  void msgBox(const models::MsgBox& box) override {
    common::msgBox(m_ctx, m_manager, m_sessionId, box.type, box.title, box.text, box.link);
  }
  void showLoading(const QString& text, std::function<void()> cancel) override {
    m_manager.showLoading(text, std::move(cancel));
  }
  void closeConnection(std::optional<QString> tabId) override {
    // Without a tab id, the peer of this page is the one that is closed.
    common::closeConnection(m_ctx, tabId ? tabId : std::optional(m_peerId));
  }

 private:
  WindowContext& m_ctx;
  common::OverlayDialogManager& m_manager;
  QUuid m_sessionId;
  QString m_peerId;
};

// The closes still running after their pages went: they end with the window.
struct FileSessionClosings {
  explicit FileSessionClosings(WindowContext& ctx) : scope(ctx) {}
  models::CallScope scope;
  // One per window, made on first use and kept in the window's container, so a closing task does
  // not depend on the page that started it.
  static FileSessionClosings& of(WindowContext& ctx) {
    if (auto* found = ctx.container().find<FileSessionClosings>()) return *found;
    return ctx.container().put(std::make_shared<FileSessionClosings>(ctx));
  }
};

// A pane that takes files dragged from the desktop.
class PaneDropArea : public QWidget {
 public:
  std::function<void(QStringList)> onDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // Qt sends the moves and the drop just to a widget that accepted the enter event, so a drag
    // without URLs is turned away here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    QStringList paths;
    // A drag may mix files with web links. Links have no local path and are left out, and if
    // nothing remains `onDrop` is not called.
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    if (onDrop && !paths.isEmpty()) onDrop(paths);
  }
};

// The bar of a running transfer with its label shaded white over the filled part.
class JobProgressBar : public QWidget {
 public:
  JobProgressBar(WindowContext& ctx, double fraction, QString label)
      : m_ctx(ctx), m_fraction(fraction), m_label(std::move(label)) {
    setObjectName(QStringLiteral("jobProgress"));
    setFixedHeight(18);
  }
  const QString& label() const { return m_label; }

 protected:
  // Track and label are each drawn twice: first in full, then again in the second colour, clipped
  // to the filled part. At a width of 200 and a fraction of 0.25, the left 50 pixels get the
  // primary colour and white letters, so a letter crossing the edge changes colour in the middle.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const common::ThemeTokens& t = m_ctx.theme().tokens();
    const QRectF all = rect();
    // The bar is 18 high, so the radius is 9 and the ends are half circles.
    const double radius = std::min(15.0, all.height() / 2);
    QPainterPath track;
    track.addRoundedRect(all, radius, radius);
    p.fillPath(track, t.scaffoldBackground);
    const QRectF filled(all.left(), all.top(), all.width() * std::clamp(m_fraction, 0.0, 1.0), all.height());
    // The clip must not last beyond this fill, or the first drawing of the label would be cut at
    // the edge too.
    p.save();
    p.setClipRect(filled);
    p.fillPath(track, t.primary);
    p.restore();
    QFont font = p.font();
    font.setPixelSize(11);
    QFontMetrics metrics(font);
    // Shrinks the label one pixel at a time, from 11 down to 6 at the least, until it fits with 4
    // pixels to spare.
    while (metrics.horizontalAdvance(m_label) > width() - 4 && font.pixelSize() > 6) {
      font.setPixelSize(font.pixelSize() - 1);
      metrics = QFontMetrics(font);
    }
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(all, Qt::AlignCenter, m_label);
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(all, Qt::AlignCenter, m_label);
  }

 private:
  WindowContext& m_ctx;
  double m_fraction;
  QString m_label;
};

// A one-line text cut at its start, so its end stays in view.
class LeftElidedLabel : public QLabel {
 public:
  explicit LeftElidedLabel(QString text) : m_full(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(m_full));
    setMinimumWidth(20);
    setText(m_full);
  }
  // A label normally asks for the width of its whole text, which would keep the layout from making
  // it narrow enough to need cutting.
  QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cuts from the full text each time, not from what is shown, so the start comes back when the
    // label grows.
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideLeft, width());
    // setText asks for a new layout, which may resize the label again; leaving an unchanged text
    // alone keeps that from repeating.
    if (shown != text()) setText(shown);
  }

 private:
  QString m_full;
};

QWidget* generateCard(WindowContext& ctx, QWidget* content) {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("jobCard"));
  // The rule names the card's object name because QLabel is a QFrame too: a plain QFrame rule
  // would give every label inside the card its own rounded background.
  card->setStyleSheet(QStringLiteral("QFrame#jobCard{background:%1;border-radius:15px;}")
                          .arg(ctx.theme().tokens().cardColor.name(QColor::HexArgb)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(content);
  return card;
}

}  // namespace

// Fields of the wrong type are treated as not given, and a missing id becomes an empty text.
FileManagerPageOptions FileManagerPageOptions::fromJson(const QJsonObject& args) {
  FileManagerPageOptions o;
  o.id = args.value(QStringLiteral("id")).toString();
  o.password = pageText(args, "password");
  o.isSharedPassword = pageBool(args, "isSharedPassword");
  o.forceRelay = pageBool(args, "forceRelay");
  o.connToken = pageText(args, "connToken");
  const QJsonValue dropped = args.value(QStringLiteral("initialDroppedFiles"));
  // An empty array still sets the list, to an empty one; without an array the option stays unset.
  // Items that are not text are skipped.
  if (dropped.isArray()) {
    QStringList files;
    for (const QJsonValue& v : dropped.toArray())
      if (v.isString()) files << v.toString();
    o.initialDroppedFiles = files;
  }
  return o;
}

// ---- the job list ---------------------------------------------------------------------

JobList::JobList(WindowContext& ctx, models::JobController& jobs, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_jobs(jobs) {
  setObjectName(QStringLiteral("jobList"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 16, 16, 16);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  auto* inner = new QWidget;
  inner->setObjectName(QStringLiteral("jobListInner"));
  inner->setStyleSheet(QStringLiteral("QWidget#jobListInner{background:transparent;}"));
  m_column = new QVBoxLayout(inner);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(5);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
  connect(&jobs, &models::JobController::jobTableChanged, this, [this] { scheduleRebuild(); });
  // The cards carry their colours in icons and style sheets made when they were built, so a theme
  // change needs new cards.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { scheduleRebuild(); });
  rebuild();
}

void JobList::scheduleRebuild() {
  // Changes come in bursts, and a card's own button may have caused one.
  if (m_rebuildPending) return;
  m_rebuildPending = true;
  // Three changes in one turn give one rebuild: the first sets the flag and starts the timer, and
  // the other two return early.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    m_rebuildPending = false;
    rebuild();
  });
}

// The "No transfers" notice sits in a card of its own and is taken off: an empty table gives 1 - 1
// = 0, three jobs give 3 - 0 = 3. The cards date from the last rebuild while the table is current,
// so ask after a pending rebuild has run.
int JobList::cardCount() const {
  return int(findChildren<QWidget*>(QStringLiteral("jobCard")).size()) -
         (m_jobs.jobTable().isEmpty() ? 1 : 0);
}

// Also called directly, by the constructor and when the application becomes active. It deletes the
// cards at once, so it must not run from inside the click of a card's own button; those go through
// scheduleRebuild.
void JobList::rebuild() {
  m_rebuildPending = false;
  // takeAt hands over the layout item alone, so the widget is deleted separately. The stretch at
  // the end has no widget, and deleting null does nothing.
  while (QLayoutItem* item = m_column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  if (m_jobs.jobTable().isEmpty()) {
    auto* empty = new QWidget;
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 20, 0, 20);
    auto* icon = new QLabel;
    icon->setPixmap(common::iconPixmap(QStringLiteral("swap_horiz"), t.hintColor, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* text = new QLabel(common::translate(m_ctx, QStringLiteral("No transfers in progress")));
    text->setObjectName(QStringLiteral("noJobs"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    text->setFont(font);
    column->addWidget(text);
    m_column->addWidget(generateCard(m_ctx, empty));
    m_column->addStretch();
    return;
  }
  for (int i = 0; i < m_jobs.jobTable().size(); ++i) m_column->addWidget(card(i));
  m_column->addStretch();
}

QWidget* JobList::card(int index) {
  models::JobProgress& job = *m_jobs.jobTable()[index];
  // The choice of icon, bar and Resume button is made by jobCardLook; this method just draws what
  // it decided.
  const JobCardLook look = jobCardLook(job);
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  auto* content = new QWidget;
  content->setProperty("jobId", job.id);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("jobIcon"));
  const char* iconName = look.icon == JobIcon::remove     ? "delete_outline"
                         : look.icon == JobIcon::download ? "chevron_left"
                                                          : "chevron_right";
  icon->setProperty("iconName", QString::fromLatin1(iconName));
  icon->setPixmap(common::iconPixmap(QString::fromLatin1(iconName), t.hintColor, 22));
  row->addWidget(icon);
  auto* details = new QVBoxLayout;
  details->setSpacing(2);
  auto* name = new LeftElidedLabel(job.fileName);
  name->setObjectName(QStringLiteral("jobName"));
  details->addWidget(name);
  const QString statusText = job.getStatus(m_ctx);
  auto* status = new QLabel(statusText);
  status->setObjectName(QStringLiteral("jobStatus"));
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  status->setToolTip(plainToolTip(statusText));
  QFont small = status->font();
  small.setPixelSize(12);
  status->setFont(small);
  status->setStyleSheet(QStringLiteral("color:gray;"));
  details->addWidget(status);
  if (look.showBar) {
    QString label = job.percentText();
    // Until `reported` is set, the bar shows the percentage without a speed.
    if (job.reported) label += QLatin1Char(' ') + common::readableFileSize(job.speed) + QStringLiteral("/s");
    details->addWidget(new JobProgressBar(m_ctx, look.fraction, label));
  }
  row->addLayout(details, 1);
  // The buttons keep the job's id, not the index or the reference: by the time of a click the
  // table may have changed and either could point to another job or to none.
  const int id = job.id;
  auto button = [&](const QString& objectName, const QString& glyph, const QString& tip) {
    auto* b = new QPushButton;
    b->setObjectName(objectName);
    b->setIcon(common::icon(glyph, Qt::white, 16));
    b->setToolTip(common::translate(m_ctx, tip));
    b->setFixedSize(26, 26);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:13px;}")
                         .arg(t.primary.name(QColor::HexArgb)));
    return b;
  };
  if (look.showResume) {
    QPushButton* resume =
        button(QStringLiteral("jobResume"), QStringLiteral("refresh"), QStringLiteral("Resume"));
    connect(resume, &QPushButton::clicked, this, [this, id] { m_jobs.resumeJob(id); });
    row->addWidget(resume, 0, Qt::AlignVCenter);
  }
  QPushButton* remove =
      button(QStringLiteral("jobDelete"), QStringLiteral("close"), QStringLiteral("Delete"));
  QPointer<JobList> self(this);
  connect(remove, &QPushButton::clicked, this, [self, id] {
    if (!self) return;
    models::JobController& jobs = self->m_jobs;
    // The row goes at once; the core's confirmation of the cancel may come later.
    jobs.removeJob(id);
    // The task uses the job controller, which belongs to the page's model. `dispose` deletes this
    // list, together with its scope, before it lets go of the model.
    self->m_scope.start([&jobs, id] { return jobs.cancelJob(id); }, "JobList", "cancelJob");
  });
  row->addWidget(remove, 0, Qt::AlignVCenter);
  return generateCard(m_ctx, content);
}

// ---- the page -------------------------------------------------------------------------

FileManagerPage* fileManagerPageOf(QWidget* page) {
  // Null for a null pointer or for a widget of another class, so callers must test the result.
  return qobject_cast<FileManagerPage*>(page);
}

FileManagerPage::FileManagerPage(WindowContext& ctx, FileManagerPageOptions options, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_options(std::move(options)),
      m_wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("fileManagerPage"));
  // A QWidget subclass does not paint a style sheet's background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  auto look = [this] {
    setStyleSheet(QStringLiteral("QWidget#fileManagerPage{background:%1;}")
                      .arg(m_ctx.theme().tokens().scaffoldBackground.name(QColor::HexArgb)));
  };
  connect(&ctx.theme(), &common::MyTheme::changed, this, look);
  look();
  start();
}

FileManagerPage::~FileManagerPage() {
  // Covers a page destroyed without a call to `dispose`; after an earlier call this does nothing.
  dispose();
}

models::JobController& FileManagerPage::jobController() const {
  // Valid until `dispose`, which moves the model away and leaves the pointer null.
  return m_model->jobController();
}

void FileManagerPage::start() {
  WindowContext& ctx = m_ctx;
  m_ffi = std::make_shared<FFI>(ctx);
  FFI& ffi = *m_ffi;
  std::unique_ptr<models::SessionUi> ui;
  // The factory may supply a session UI, a dialog manager, both or neither, and each gap is filled
  // on its own. With a UI but no manager, the page makes its own manager and keeps the UI it was
  // given. The manager is settled first because PlainPageUi needs it.
  if (m_options.makeDialogs) {
    PageDialogs made = m_options.makeDialogs(ffi, this);
    m_dialogs = made.manager;
    ui = std::move(made.ui);
  }
  if (!m_dialogs) {
    m_ownDialogs = std::make_unique<common::OverlayDialogManager>(ctx, this);
    m_dialogs = m_ownDialogs.get();
  }
  if (!ui) ui = std::make_unique<PlainPageUi>(ctx, *m_dialogs, ffi.sessionId, m_options.id);
  ffi.setUi(std::move(ui));
  m_model = std::make_unique<models::FileModel>(ctx, m_ffi);
  m_model->attach(ffi);
  m_model->initialDroppedFiles = m_options.initialDroppedFiles;
  common::OverlayDialogManager& dialogs = *m_dialogs;
  models::FileModel* model = m_model.get();
  // The callback holds plain pointers to the model and the dialogs, so `dispose` must clear it
  // before they go. A tick in the question's box is written straight to the model's
  // overwriteAllChecked.
  m_model->setOverwriteQuestion(
      [&ctx, &dialogs, model](QString title, QString content, bool box, bool identical) {
        return showOverwriteQuestion(ctx, dialogs, title, content, identical,
                                     {box, [model](bool on) { model->overwriteAllChecked = on; }});
      });
  // Each pane has its own removeAllChecked, so a tick given for one side does not apply to the
  // other.
  for (models::FileController* pane : {&m_model->localController(), &m_model->remoteController()}) {
    pane->setRemoveQuestion([&ctx, &dialogs, pane](QString title, QString content, bool box) {
      return showRemoveQuestion(ctx, dialogs, title, content,
                                {box, [pane](bool on) { pane->removeAllChecked = on; }});
    });
  }

  models::StartOptions start;
  start.forceRelay = m_options.forceRelay;
  start.isSharedPassword = m_options.isSharedPassword;
  start.password = m_options.password;
  start.isFileTransfer = true;
  start.connToken = m_options.connToken;
  // The connection starts after the UI, the model and the questions are in place, so what the
  // session raises early already has a receiver.
  ffi.start(m_options.id, std::move(start));
  ffi.ffiModel->updateEventListener(ffi.sessionId, m_options.id);

  // Layout: local pane, remote pane, job list, 3 : 3 : 2.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  m_local = new FileManagerView(ctx, m_model->localController(), ffi, dialogs);
  m_remote = new FileManagerView(ctx, m_model->remoteController(), ffi, dialogs);
  row->addWidget(dropArea(m_local), 3);
  row->addWidget(dropArea(m_remote), 3);
  m_jobList = new JobList(ctx, m_model->jobController());
  // With shares of 3 : 3 : 2 the list gets 300 of 1200 pixels. Below 800 its share would fall
  // under 200, and the panes give up the difference.
  m_jobList->setMinimumWidth(200);
  row->addWidget(m_jobList, 2);
  column->addLayout(row, 1);
  if (common::appNameOrEmpty(ctx) == kAppNameTechnician) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 12);
    bar->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeSession"));
    close->setProperty("kind", "outlined");
    close->setIcon(common::icon(QStringLiteral("close"), ctx.theme().tokens().outlinedButtonText, 18));
    connect(close, &QPushButton::clicked, this,
            [this] { common::closeConnection(m_ctx, std::optional(m_options.id)); });
    bar->addWidget(close);
    column->addLayout(bar);
  }

  // `dispose` builds the same "ft_" tag to find this entry again, so the two must stay alike.
  ctx.container().put(m_ffi, QStringLiteral("ft_") + m_options.id);
  common::WakelockManager::of(ctx).enable(m_wakelockKey);
  qCDebug(lcFileTransfer).noquote() << "File manager page init success with id " + m_options.id;
  // After the first frame: the connecting notice, then the window's title for this tab.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    // By the time this runs the page may have been disposed, or the peer may have answered
    // already; then there is nothing to announce.
    if (!m_ffi || m_ffi->ffiModel->peerInfo->isSet) return;
    m_connectingTag = m_dialogs->showLoading(common::translate(m_ctx, QStringLiteral("Connecting...")),
                                             [ctx = &m_ctx] { common::closeConnection(*ctx); });
  });
  // The session clears its dialogs while it takes in the peer's info, which
  // may finish after the notice above went up.
  m_peerInfoSet = ffi.ffiModel->peerInfo->isSet.addNotifier([this] {
    // Handles the case where the notice came first; when the peer's info comes first, the timer
    // above shows none. Emptying the tag as it is used means that a later notification dismisses
    // nothing more.
    if (m_ffi && m_ffi->ffiModel->peerInfo->isSet && !m_connectingTag.isEmpty())
      m_dialogs->dismissByTag(std::exchange(m_connectingTag, QString()));
  });
  // Waits until the constructor has returned, so whoever creates the page can finish adding its
  // tab first. The controller and its onSelected are both optional.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    desktop::DesktopTabController* tabs = m_options.tabController;
    if (tabs && tabs->onSelected) tabs->onSelected(m_options.id);
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && m_jobList) m_jobList->rebuild();
  });
}

// The wrapper becomes the pane's parent. `dispose` deletes the pane itself, which takes it out of
// the wrapper; the empty wrapper goes with the page.
QWidget* FileManagerPage::dropArea(FileManagerView* pane) {
  auto* area = new PaneDropArea;
  area->setObjectName(pane->objectName() + QStringLiteral("Drop"));
  area->setAcceptDrops(true);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pane);
  const bool local = pane->isLocal();
  area->onDrop = [this, local](QStringList paths) { handleDragDone(paths, local); };
  return area;
}

void FileManagerPage::handleDragDone(const QStringList& paths, bool onLocalPane) {
  // A drop on the local pane does nothing; dropping sends files one way, to the remote side.
  if (onLocalPane || paths.isEmpty()) return;
  // The paths are copied into the task, as the list from the drop event is gone once the handler
  // returns.
  m_scope.start(
      [this, paths]() -> QCoro::Task<void> {
        if (!co_await models::sendDroppedToRemotePane(*m_model, paths))
          qCWarning(lcFileTransfer).noquote() << "a dropped file could not be read, nothing sent";
      },
      "FileManagerPage", "drop");
}

void FileManagerPage::dispose() {
  // m_ffi doubles as the mark of a live page: it is moved away below, so a second call ends here.
  if (!m_ffi) return;
  // Otherwise the application becoming active would still reach a page whose job list is being
  // taken down.
  disconnect(qApp, nullptr, this, nullptr);
  m_peerInfoSet = {};
  // The questions refer to the page's dialogs and panes. They are cleared before the closing
  // starts, so a job that ends during it cannot ask through them.
  m_model->setOverwriteQuestion(nullptr);
  m_model->localController().setRemoveQuestion(nullptr);
  m_model->remoteController().setRemoveQuestion(nullptr);
  // The panes go before the models they show.
  delete m_local;
  delete m_remote;
  delete m_jobList;
  m_local = m_remote = nullptr;
  m_jobList = nullptr;
  // Everything the closing task needs moves into locals that it copies, and it does not capture
  // `this`, because the page may be destroyed while it runs. The unique pointers become shared
  // ones since a lambda holding a unique pointer cannot be copied. `ownDialogs` stays null when
  // the manager came from outside.
  std::shared_ptr<FFI> ffi = std::move(m_ffi);
  std::shared_ptr<models::FileModel> model(std::move(m_model));
  std::shared_ptr<common::OverlayDialogManager> ownDialogs(std::move(m_ownDialogs));
  const QString tag = QStringLiteral("ft_") + m_options.id;
  const QString wakelockKey = m_wakelockKey;
  WindowContext& ctx = m_ctx;
  FileSessionClosings::of(ctx).scope.start(
      [&ctx, ffi, model, ownDialogs, tag, wakelockKey]() -> QCoro::Task<void> {
        // The model closes before the session it works through. The dialogs and the wakelock
        // follow when both are done, so the wakelock stays on during the closing. Its key is
        // random for each page, so a new page for the same peer keeps its own.
        co_await model->close();
        co_await ffi->close();
        ffi->dialogManager().dismissAll();
        common::WakelockManager::of(ctx).disable(wakelockKey);
        // A new page of the same peer may have registered its own session meanwhile.
        if (ctx.container().find<FFI>(tag) == ffi.get()) ctx.container().remove<FFI>(tag);
        // This runs inside the model's own finishing frames: they go on the next turn.
        QTimer::singleShot(0, qApp, [model, ffi, ownDialogs] {});
      },
      "FileManagerPage", "closing the session");
}

}  // namespace app::views
