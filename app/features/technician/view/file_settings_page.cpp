/*
 * Builds a settings form for two stored options, the local and the remote folder. The constructor
 * creates the widgets, reads the stored texts and starts resolveDownloads(), which fills a blank
 * local field and ends the loading state. save() starts writeFolders(), which stores both texts
 * and records success or failure. The flags and the error text are the shared state, and sync() is
 * what carries them to the widgets, so a change to them has to be followed by sync().
 */
#include "features/technician/view/file_settings_page.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "session/glimmerstead_folders.h"

namespace app::technician {

namespace {

const QString kFileLocalFolderOption = QStringLiteral("glimmerstead-file-local-folder");
const QString kFileRemoteFolderOption = QStringLiteral("glimmerstead-file-remote-folder");
constexpr int kFileSettingsWidth = 520;

// Returns at once: open() shows the dialog without blocking, and the answer arrives through
// fileSelected. Cancelling emits no such signal, so the callback is then not called. The parent is
// also the connection's context, which drops the callback if the parent is destroyed first. The
// dialog deletes itself on closing.
void systemLocalFolderChooser(QWidget* parent, std::function<void(QString)> chosen) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Choose local folder"));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::fileSelected, parent, std::move(chosen));
  dialog->open();
}

QLabel* fileSettingsLabel(const QString& text) {
  QLabel* label = plainLabel(text, {}, 12, true);
  return label;
}

}  // namespace

GlimmersteadFileSettings::GlimmersteadFileSettings(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), chooseFolder(systemLocalFolderChooser), m_ctx(ctx), m_scope(ctx) {
  setObjectName(QStringLiteral("glimmersteadFileSettings"));
  const common::ThemeTokens& tokens = ctx.theme().tokens();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QScrollArea* scroll = dialogScroll(QStringLiteral("fileSettingsScroll"));
  auto* body = new QWidget;
  body->setMaximumWidth(kFileSettingsWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* heading = new QHBoxLayout;
  auto* headingIcon = new QLabel;
  headingIcon->setPixmap(common::iconPixmap(QStringLiteral("folder"), tokens.onSurface, 20));
  heading->addWidget(headingIcon);
  heading->addWidget(plainLabel(QStringLiteral("File"), QStringLiteral("fileSettingsHeading"), 16, true), 1);
  column->addLayout(heading);
  column->addWidget(plainLabel(QStringLiteral("Default folders for new file-transfer windows")));

  column->addWidget(fileSettingsLabel(QStringLiteral("Local computer")));
  auto* localRow = new QHBoxLayout;
  m_local = new QLineEdit;
  m_local->setObjectName(QStringLiteral("fileSettingsLocal"));
  m_local->setPlaceholderText(QStringLiteral("Downloads"));
  m_local->setAccessibleName(QStringLiteral("Local computer"));
  localRow->addWidget(m_local, 1);
  m_browse = new QToolButton;
  m_browse->setObjectName(QStringLiteral("fileSettingsBrowse"));
  m_browse->setToolTip(QStringLiteral("Choose local folder"));
  m_browse->setAutoRaise(true);
  m_browse->setIcon(common::icon(QStringLiteral("folder_open"), tokens.onSurface, 20));
  connect(m_browse, &QToolButton::clicked, this, [this] {
    // The chooser is a public member that can be replaced, and calling an empty std::function
    // would throw.
    if (!chooseFolder) return;
    // The chooser answers later, when this page may already be gone; the QPointer then reads as
    // null and the answer is dropped.
    QPointer<GlimmersteadFileSettings> self(this);
    chooseFolder(this, [self](const QString& path) {
      if (self && !path.isEmpty()) self->m_local->setText(path);
    });
  });
  localRow->addWidget(m_browse);
  column->addLayout(localRow);

  column->addWidget(fileSettingsLabel(QStringLiteral("Remote computer")));
  m_remote = new QComboBox;
  m_remote->setObjectName(QStringLiteral("fileSettingsRemote"));
  m_remote->setAccessibleName(QStringLiteral("Remote computer"));
  // The visible item texts are also the stored values, since writeFolders() saves currentText().
  // Rewording an item therefore changes what is written.
  m_remote->addItems({QStringLiteral("Desktop"), QStringLiteral("Downloads"), QStringLiteral("Documents")});
  column->addWidget(m_remote);

  column->addWidget(
      plainLabel(QStringLiteral("The local folder defaults to your Downloads folder. The remote folder is "
                                "opened for that computer’s user. If unavailable, Downloads is used, then "
                                "the user’s home folder."),
                 QStringLiteral("fileSettingsNote"), 12));
  m_error = errorText(ctx, QStringLiteral("fileSettingsError"));
  column->addWidget(m_error);
  m_savedMark = plainLabel(QStringLiteral("Saved"), QStringLiteral("fileSettingsSaved"));
  m_savedMark->setVisible(false);
  column->addWidget(m_savedMark);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  m_save = new QPushButton(QStringLiteral("Save folders"));
  m_save->setObjectName(QStringLiteral("fileSettingsSave"));
  m_save->setProperty("kind", QStringLiteral("filled"));
  connect(m_save, &QPushButton::clicked, this, [this] { save(); });
  actions->addWidget(m_save);
  outer->addLayout(actions);

  // The stored texts as they are; the local field is filled in below when blank.
  try {
    // If this read throws, the local field stays blank for resolveDownloads() to fill. If just the
    // second read throws, the local text already set is kept and the remote choice falls back to
    // Downloads.
    m_local->setText(ctx.bind().mainGetLocalOption(kFileLocalFolderOption));
    m_remote->setCurrentText(
        models::glimmersteadRemoteFolder(ctx.bind().mainGetLocalOption(kFileRemoteFolderOption)));
  } catch (const std::exception&) {
    m_remote->setCurrentText(QStringLiteral("Downloads"));
  }
  // Shows the loading state before the task runs: m_loading starts as true, so the local field,
  // Browse and Save are disabled while the remote choice can already be changed.
  sync();
  m_scope.start([this] { return resolveDownloads(); }, "File Settings", "resolving the Downloads folder");
}

GlimmersteadFileSettings::~GlimmersteadFileSettings() = default;

QCoro::Task<void> GlimmersteadFileSettings::resolveDownloads() {
  const QString downloads = co_await models::glimmersteadLocalDownloads();
  // Checked after the await, when the stored text is in place. A text of nothing but spaces counts
  // as blank. The field is disabled while loading, so no typing is overwritten.
  if (m_local->text().trimmed().isEmpty()) m_local->setText(downloads);
  m_loading = false;
  sync();
}

void GlimmersteadFileSettings::save() {
  // The button is disabled in both states, but save() is public and can be called directly; a
  // second call during a save would start a second write.
  if (m_loading || m_saving) return;
  m_saving = true;
  m_saved = false;
  m_errorText.reset();
  sync();
  m_scope.start([this] { return writeFolders(); }, "File Settings", "saving the folders");
}

QCoro::Task<void> GlimmersteadFileSettings::writeFolders() {
  // Both texts are read before the first await, so the two writes belong to the same state of the
  // form. A blank local field is stored blank, and resolveDownloads() fills such a field when a
  // page is built.
  const QString local = m_local->text().trimmed();
  const QString remote = m_remote->currentText();
  bool ok = true;
  try {
    co_await m_ctx.bind().mainSetLocalOption(kFileLocalFolderOption, local);
    co_await m_ctx.bind().mainSetLocalOption(kFileRemoteFolderOption, remote);
  } catch (const std::exception&) {
    ok = false;
  }
  // Reached after success and after a caught exception alike, so the form is enabled again and the
  // user can retry; a retry writes both options again.
  m_saving = false;
  m_saved = ok;
  if (!ok) m_errorText = QStringLiteral("Could not save settings. Please try again.");
  sync();
}

// Example: loading without saving gives a usable remote choice and three disabled controls; saving
// disables all four and changes the button's text.
void GlimmersteadFileSettings::sync() {
  m_local->setEnabled(!m_loading && !m_saving);
  m_browse->setEnabled(!m_loading && !m_saving);
  m_remote->setEnabled(!m_saving);
  m_save->setEnabled(!m_loading && !m_saving);
  m_save->setText(m_saving ? QStringLiteral("Saving…") : QStringLiteral("Save folders"));
  setErrorText(m_ctx, m_error, m_errorText);
  m_savedMark->setVisible(m_saved);
}

}  // namespace app::technician
