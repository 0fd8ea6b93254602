// One pane of a file-transfer page: which computer it shows, the navigation
// and location bar (crumbs, path, name filter), the tools and the transfer
// button, and the entry list with its sortable columns, click selection,
// type-to-select and context menu. The state of the listing lives in the
// side's FileController; the pane keeps only how it shows it.
//
// Use: the page makes one per side with the side's controller, the session and
// the dialog manager that shows the page's dialogs. Names, paths and errors
// are shown as plain text wherever they appear.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QPropertyNotifier>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "features/file_transfer/model/directory_options.h"
#include "features/file_transfer/model/entry.h"
#include "features/file_transfer/view/pane_rules.h"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
class PopupMenu;
}  // namespace app::common
namespace app::models {
class FFI;
class FileController;
}  // namespace app::models

namespace app::views {

class EntryRows;

// The entry list: rows of a fixed height, clicks and keys handed to the pane.
class EntryListView : public QTableView {
  Q_OBJECT
 public:
  using QTableView::QTableView;
  std::function<void(int row, Qt::KeyboardModifiers modifiers)> onPrimaryClick;
  std::function<void(int row, QPoint globalPos)> onSecondaryClick;
  std::function<void(QChar character)> onCharacter;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  std::optional<QPoint> m_secondaryPress;
};

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(WindowContext& ctx, models::FileController& controller, models::FFI& session,
                  common::OverlayDialogManager& dialogs, QWidget* parent = nullptr);
  ~FileManagerView() override;

  models::FileController& controller() const { return m_controller; }
  bool isLocal() const;

  models::LocationStatus locationStatus() const { return m_locationStatus; }
  void setLocationStatus(models::LocationStatus status);
  // A tap on the location bar outside its buttons.
  void toggleLocationStatus();
  // The Search / Clear button.
  void pressSearchButton();
  QString searchText() const { return m_searchText; }
  void onSearchText(const QString& text);

  const ColumnWidths& columns() const { return m_columns; }
  // The divider after column 0 (Name) or 1 (Modified) moved by dx.
  void dragDivider(int divider, double dx);
  QList<EntryPtr> shownRows() const;
  EntryListView* list() const { return m_list; }
  QStringList crumbTexts() const;
  // The computer's name line of the technician face; empty elsewhere.
  QString nameLine() const;

  // A primary click on a shown row, as the mouse gives it.
  void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // The context menu's items for a shown row ("Rename" or none).
  QStringList contextMenuItems(int row) const;
  common::PopupMenu* openContextMenu(int row, QPoint globalPos);
  std::optional<int> contextMenuTarget() const { return m_contextTarget; }
  common::PopupMenu* openMoreMenu();
  // The root menu of the location bar; on a Windows side once its drives are read.
  QCoro::Task<common::PopupMenu*> openRootMenu();
  // The Create Folder and Rename dialogs; they complete when the dialog closes.
  QCoro::Task<void> createFolder();
  QCoro::Task<void> renameAction(EntryPtr entry);
  // The transfer button's press: the selection to the other pane's folder.
  void sendSelection();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildIdentityRow();
  QWidget* buildNavigationRow();
  QWidget* buildActionRow();
  QWidget* buildLocationBar();
  void rebuildCrumbs();
  void rebuildRows();
  void refreshSelection();
  void applyLook();
  void updateButtons();
  void updateSearchButton();
  void updateNameLine();
  void applyColumnWidths();
  void onHeaderClicked(int column);
  void onCharacter(QChar character);
  void jumpToEntry(const EntryPtr& entry);
  void breadCrumbScrollToEnd();
  QCoro::Task<void> readPlatform();
  QCoro::Task<void> removeSelection();
  QAbstractButton* iconButton(const QString& name, const QString& icon, const QString& tooltip,
                              std::function<void()> action);
  QString words(const char* text) const;

  WindowContext& m_ctx;
  models::FileController& m_controller;
  QPointer<models::FFI> m_session;
  common::OverlayDialogManager& m_dialogs;

  models::LocationStatus m_locationStatus = models::LocationStatus::bread;
  QString m_searchText;
  ColumnWidths m_columns;
  std::unique_ptr<DoubleClickChecker> m_doubleClick;
  TypeToSelect m_typed;
  std::optional<int> m_contextTarget;
  bool m_applyingWidths = false;

  QLabel* m_platformBadge = nullptr;
  QLabel* m_nameLine = nullptr;
  QStackedWidget* m_locationStack = nullptr;
  QScrollArea* m_crumbArea = nullptr;
  QWidget* m_crumbRow = nullptr;
  QLineEdit* m_locationField = nullptr;
  QAbstractButton* m_searchButton = nullptr;
  QAbstractButton* m_deleteButton = nullptr;
  QPushButton* m_transferButton = nullptr;
  QWidget* m_locationBar = nullptr;
  EntryListView* m_list = nullptr;
  EntryRows* m_rows = nullptr;
  QPropertyNotifier m_selectionNotifier;
  // The application's focus notice, cut in the destructor: children losing
  // focus as the base class deletes them would reach a pane already gone.
  QMetaObject::Connection m_focusWatch;
  // Last: the platform read, the dialogs and the timers end with the pane.
  models::CallScope m_scope;
};

// A tooltip that shows `text` as it stands, markup and all.
QString plainToolTip(const QString& text);

}  // namespace app::views
