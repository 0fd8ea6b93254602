/*
 * Draws the log as a column of cards and redraws it whenever the file model reports a change. The
 * constructor draws once and then listens; each burst of signals leads to one rebuild(), which
 * deletes the old content widget and builds a new one from the current job table. An empty table
 * gives a single notice card, otherwise a scroll area holds one row() card per entry shown. The
 * number of cards is stored as a property on the content widget, where rowCount() reads it.
 */
#include "features/connection_manager/view/file_log_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/display.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/cm_file_model.h"

namespace app::cm {

using models::CmFileAction;
using models::CmFileLog;
using models::CmFileModel;
using models::JobState;

namespace {

// HexArgb keeps the alpha channel, so a translucent theme colour stays translucent in the style
// sheet: black at alpha 128 becomes #80000000.
QString logCss(const QColor& c) {
  return c.name(QColor::HexArgb);
}

// The pointers refer to string literals, so a copy of this struct stays valid for good. A null
// icon means there is nothing to draw.
struct ActionLook {
  const char* icon;
  const char* label;
  bool turned;
};

// Both transfer directions use the same arrow and differ only in label and turn. With no default
// case the compiler can warn about an unhandled enumerator; none falls through to the null look at
// the end.
ActionLook lookOf(CmFileAction action) {
  switch (action) {
    case CmFileAction::remoteToLocal:
      return {"arrow_forward", "Send", false};
    case CmFileAction::localToRemote:
      return {"arrow_forward", "Receive", true};
    case CmFileAction::remove:
      return {"delete", "Delete", false};
    case CmFileAction::createDir:
      return {"create_new_folder", "Create Folder", false};
    case CmFileAction::rename:
      return {"drive_file_move", "Rename", false};
    case CmFileAction::none:
      break;
  }
  return {nullptr, nullptr, false};
}

// Plain text format shows the text literally even if it contains markup. The label has no parent
// until a layout adopts it.
QLabel* grey(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px; background: transparent;"));
  return label;
}

}  // namespace

FileTransferLogPage::FileTransferLogPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_scope(ctx) {
  setObjectName(QStringLiteral("cmFileLog"));
  setMinimumWidth(200);
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(12, 12, 12, 12);
  CmFileModel& model = CmFileModel::of(ctx);
  // Many reports in one turn draw once.
  connect(&model, &CmFileModel::currentChanged, this, [this] {
    // The flag stays up from the first signal until rebuild() lowers it, so of three signals in
    // one turn only the first starts a timer.
    if (m_dirty) return;
    m_dirty = true;
    m_scope.singleShot(std::chrono::milliseconds(0), [this] { rebuild(); });
  });
  rebuild();
}

// Counts the cards drawn, not the entries in the log, so it stops at the limit set in rebuild().
int FileTransferLogPage::rowCount() const {
  return m_content ? m_content->property("rows").toInt() : 0;
}

void FileTransferLogPage::rebuild() {
  // Lowered first, so that a change reported from here on schedules another redraw.
  m_dirty = false;
  // Deleting the widget also removes it from m_column and destroys its children. The pointer is
  // stale until one of the two branches below sets it again.
  delete m_content;
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  const std::vector<CmFileLog>& log = CmFileModel::of(m_ctx).currentJobTable();
  if (log.empty()) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("cmFileLogEmpty"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the object, which keeps the background and radius off the labels inside
    // the card.
    card->setStyleSheet(
        QStringLiteral("#cmFileLogEmpty { background: %1; border-radius: 15px; }").arg(logCss(t.cardColor)));
    auto* column = new QVBoxLayout(card);
    column->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel;
    icon->setPixmap(common::iconPixmap(QStringLiteral("swap_horiz"), t.tabLabel, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(10);
    auto* text = new QLabel(common::translate(m_ctx, QStringLiteral("No transfers in progress")));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(logCss(t.tabLabel)));
    column->addWidget(text);
    m_content = card;
    m_content->setProperty("rows", 0);
  } else {
    auto* scroll = new QScrollArea;
    // Lets the list follow the width of the viewport, so long file names wrap instead of widening
    // the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(5);
    // The newest rows are what the user looks for; very long logs show their end.
    constexpr int kShown = 500;
    // With 620 entries this gives 120 and rows 120 to 619 are drawn; with 30 entries the
    // difference is negative and becomes 0.
    const int first = std::max(0, int(log.size()) - kShown);
    for (int i = first; i < int(log.size()); ++i) rows->addWidget(row(i));
    // Takes up the spare height, so a few cards stay at the top instead of spreading out.
    rows->addStretch();
    scroll->setWidget(list);
    m_content = scroll;
    m_content->setProperty("rows", int(log.size()) - first);
  }
  m_column->addWidget(m_content);
}

// The index must lie within the current job table, as it is not checked here. The card is returned
// without a parent and belongs to the layout it is added to.
QWidget* FileTransferLogPage::row(int index) {
  const CmFileLog& e = CmFileModel::of(m_ctx).currentJobTable()[index];
  const common::ThemeTokens& t = m_ctx.theme().tokens();
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("cmFileRow"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(
      QStringLiteral("#cmFileRow { background: %1; border-radius: 8px; }").arg(logCss(t.cardColor)));
  auto* line = new QHBoxLayout(card);
  line->setContentsMargins(15, 10, 0, 10);
  line->setSpacing(16);
  const ActionLook look = lookOf(e.action);
  auto* action = new QWidget;
  action->setFixedWidth(50);
  auto* actionColumn = new QVBoxLayout(action);
  actionColumn->setContentsMargins(0, 0, 0, 0);
  // Without an icon the column stays empty but keeps its fixed width, so the text lines up with
  // that of the other cards.
  if (look.icon) {
    auto* icon = new QLabel;
    QPixmap pixmap = common::iconPixmap(QString::fromLatin1(look.icon), t.tabLabel, 22);
    if (look.turned) pixmap = pixmap.transformed(QTransform().rotate(180));
    icon->setPixmap(pixmap);
    icon->setAlignment(Qt::AlignCenter);
    actionColumn->addWidget(icon);
    auto* label = new QLabel(common::translate(m_ctx, QString::fromLatin1(look.label)));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 10px;"));
    actionColumn->addWidget(label);
  }
  line->addWidget(action);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* name = new QLabel(e.fileName);
  name->setObjectName(QStringLiteral("cmFileName"));
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  column->addWidget(name);
  // Requiring a known size also keeps the division for the progress bar away from zero.
  const bool inProgress = e.totalSize > 0 && e.state == JobState::inProgress;
  if (e.totalSize > 0)
    column->addWidget(grey(common::translate(m_ctx, QStringLiteral("Total")) + QStringLiteral(" ") +
                           common::readableFileSize(double(e.totalSize))));
  if (inProgress)
    column->addWidget(grey(common::translate(m_ctx, QStringLiteral("Speed")) + QStringLiteral(" ") +
                           common::readableFileSize(e.speed) + QStringLiteral("/s")));
  // Deletes, new folders and renames show no status line; a transfer shows one as soon as it is
  // not in progress.
  const bool transfer = e.action == CmFileAction::localToRemote || e.action == CmFileAction::remoteToLocal;
  if (transfer && e.state != JobState::inProgress) {
    auto* status = grey(common::translate(m_ctx, e.display(m_ctx)));
    status->setObjectName(QStringLiteral("cmFileStatus"));
    column->addWidget(status);
  }
  if (inProgress) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    // Worked out in floating point and then cut down: 3 of 8 bytes is 37.5, shown as 37%.
    bar->setValue(int(100.0 * double(e.finishedSize) / double(e.totalSize)));
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    auto* padded = new QHBoxLayout;
    padded->setContentsMargins(0, 0, 15, 0);
    padded->addWidget(bar);
    column->addLayout(padded);
  }
  line->addLayout(column, 1);
  return card;
}

}  // namespace app::cm
