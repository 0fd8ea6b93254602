// "Incoming Print Job": a peer prints to this computer through the session,
// and the user picks the local printer (the default one or a chosen one),
// optionally keeping the choice for later jobs.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QRadioButton;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// The stored printer settings, read again for every job.
struct PrinterOptions {
  // "", "selected" or "dismiss".
  QString action;
  QStringList printerNames;
  QString printerName;
  static PrinterOptions load(WindowContext& ctx);
};

// This computer's printers without the application's own virtual printer.
QStringList getPrinterNames(WindowContext& ctx);

// The dialog's body: the two choices, the printer list and the two check boxes.
class PrintJobChoice : public QWidget {
  Q_OBJECT
 public:
  PrintJobChoice(WindowContext& ctx, const PrinterOptions& options, QWidget* parent = nullptr);

  // "" for the default printer, "selected" for the chosen one.
  QString choice() const { return m_choice; }
  QString chosenPrinter() const { return m_printer; }
  bool saveSettings() const { return m_save; }
  bool dontShowAgain() const { return m_dontShow; }
  // Rows shown at once: 3 to 8, 30 high each.
  int listHeight() const;

  void setChoice(const QString& choice);
  void choosePrinter(const QString& name);
  void setSaveSettings(bool on);
  void setDontShowAgain(bool on);

 private:
  void restyleRows();

  WindowContext& m_ctx;
  QStringList m_names;
  QString m_choice;
  QString m_printer;
  bool m_save;
  bool m_dontShow = false;
  QRadioButton* m_defaultRadio;
  QRadioButton* m_selectedRadio;
  QCheckBox* m_saveBox;
  QCheckBox* m_dontShowBox;
  QWidget* m_list;
  std::vector<QWidget*> m_rows;
};

// Shows the dialog for one job; each job gets a dialog of its own.
void showPrinterRequestDialog(WindowContext& ctx, common::OverlayDialogManager& dialogs,
                              const QUuid& sessionId, int jobId, const QString& path);
// The session's "printer_request" events open the dialog over `dialogs`.
void installPrinterRequestRoute(models::FFI& ffi, common::OverlayDialogManager& dialogs);

}  // namespace app::desktop::widgets
