/*
 * Runs an overlay dialog that walks remote folders one listing at a time and hands back the chosen
 * path, or nullopt when the user backs out. A click asks the state object to load a path, the
 * state reports changes through its callback, and the whole column is then redrawn from the state.
 * The Select button sits in the dialog's action row, outside that column, so it is made first and
 * passed to the content, which switches it on and off. The coroutine waits for the dialog and
 * unpacks its QVariant result.
 */
#include "features/modules/view/folder_picker_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/modules/view/view_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::modules {

namespace {

class FolderPickerContent : public QWidget {
 public:
  FolderPickerContent(WindowContext& ctx, FolderPickerState::ListFolders list, QPushButton* select)
      : m_ctx(ctx), m_select(select), m_state(ctx.clock(), std::move(list)) {
    setObjectName(QStringLiteral("folderPicker"));
    setFixedSize(600, 380);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Set before the first load starts, so no change it reports is missed. The direct sync() below
    // draws the initial column.
    m_state.setOnChanged([this] { sync(); });
    sync();
    // An empty path means the drive level: sync() labels it "Local drives" and the Drives button
    // loads it too.
    m_state.startLoad(QString());
  }
  // The body runs before any member is destroyed, so the callback's captured this is still whole
  // when the state closes.
  ~FolderPickerContent() override { m_state.close(); }

  const FolderPickerState& state() const { return m_state; }

 private:
  // The path is captured by value, so a click loads what the button stood for when it was drawn.
  QPushButton* button(const QString& text, const QString& path) {
    auto* b = common::dialogButton(m_ctx, text, {}, {.isOutline = true});
    b->setEnabled(!m_state.loading());
    connect(b, &QPushButton::clicked, this, [this, path] { m_state.startLoad(path); });
    return b;
  }

  // Redraws everything from the state. Widgets made here last only until the next change, so
  // nothing outside may keep a pointer to them.
  void sync() {
    clearLayout(m_column);
    QLabel* where =
        plainLabel(m_state.currentPath().isEmpty() ? QStringLiteral("Local drives") : m_state.currentPath(),
                   QStringLiteral("pickerPath"), 14, true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_column->addWidget(where);
    auto* row = new QHBoxLayout;
    row->addWidget(button(QStringLiteral("Drives"), QString()));
    row->addWidget(button(QStringLiteral("Refresh"), m_state.currentPath()));
    if (m_state.canGoUp()) row->addWidget(button(QStringLiteral("Up"), m_state.parentPath()));
    row->addStretch(1);
    m_column->addLayout(row);
    if (m_state.loading()) m_column->addWidget(thinBar(QStringLiteral("pickerLoading")));
    if (!m_state.pickerError().isEmpty())
      m_column->addWidget(errorLabel(m_ctx, m_state.pickerError(), QStringLiteral("pickerError")));
    if (m_state.truncated())
      m_column->addWidget(
          plainLabel(QStringLiteral("Folder list is too large; showing the first 200 folders."),
                     QStringLiteral("pickerTruncated")));
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("pickerFolders"));
    list->setEnabled(!m_state.loading());
    list->setFrameShape(QFrame::NoFrame);
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListWidget{background:transparent;color:%1;}")
                            .arg(m_ctx.theme().tokens().onSurface.name()));
    const QIcon folder = common::icon(QStringLiteral("folder"), m_ctx.theme().tokens().onSurface, 18);
    // The item text is the full path, because the click handler passes that text to startLoad.
    for (const QString& path : m_state.folders()) new QListWidgetItem(folder, path, list);
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      // Copied out before the load, since a state change runs sync(), which replaces the list and
      // its items.
      const QString path = item->text();
      m_state.startLoad(path);
    });
    m_column->addWidget(list, 1);
    if (m_select) m_select->setEnabled(m_state.canSelect());
  }

  WindowContext& m_ctx;
  QPushButton* m_select;
  QVBoxLayout* m_column;
  // Declared last, so it is destroyed first, while the pointers its callback uses still exist.
  FolderPickerState m_state;
};

}  // namespace

QCoro::Task<std::optional<QString>> pickRemoteFolder(WindowContext& ctx,
                                                     const FolderPickerState::ListFolders& listFolders) {
  // listFolders is copied into the builder, so the dialog does not depend on the caller's object
  // once the coroutine suspends.
  auto shown =
      ctx.dialogManager().show([&ctx, list = listFolders](const common::OverlayDialogManager::Close& close) {
        auto* title = plainLabel(QStringLiteral("Choose backup folder on remote computer"),
                                 QStringLiteral("dialogTitle"), 18, true);
        auto* cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
                                            {.isOutline = true});
        auto* select = common::dialogButton(ctx, QStringLiteral("Select folder"), {});
        auto* content = new FolderPickerContent(ctx, list, select);
        // Asks the state again at click time. The connection is tied to content and ends with it.
        QObject::connect(select, &QPushButton::clicked, content, [content, close] {
          if (content->state().canSelect()) close(QVariant(content->state().currentPath()));
        });
        common::CustomAlertDialog::Options o;
        o.title = title;
        o.content = content;
        o.actions = {cancel, select};
        o.maxWidth = 600;
        o.onCancel = [close] { close(std::nullopt); };
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("folderPickerDialog"));
        return dialog;
      });
  const auto result = co_await std::move(shown);
  // A cancelled dialog gives no result, which reaches the caller as nullopt.
  if (!result || !result->canConvert<QString>()) co_return std::nullopt;
  co_return result->toString();
}

}  // namespace app::modules
