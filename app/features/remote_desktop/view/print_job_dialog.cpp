/*
 * Asks the user where an incoming print job should go and passes the answer to the core. The
 * printer_request route checks each event and opens a dialog around a PrintJobChoice, filled from
 * the stored PrinterOptions. The widget's setters keep its fields and controls in step, and the OK
 * handler reads the result from it. An empty action stands for the default printer throughout, and
 * the printer name sent with it is then empty too. OK stores the answer for later jobs only when
 * one of the two check boxes is ticked.
 */
#include "features/remote_desktop/view/print_job_dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/model.h"

namespace app::desktop::widgets {

namespace {

const QColor kAccent(0x2C, 0x8C, 0xFF);
constexpr int kRowHeight = 30;
constexpr int kListWidth = 500;

// A text beside a control that acts on the control when clicked.
class ClickLabel : public QLabel {
 public:
  // Wrapping and the hand cursor are the defaults for texts beside a control; the printer rows
  // switch wrapping off and change the cursor themselves.
  ClickLabel(const QString& text, std::function<void()> onClick)
      : QLabel(text), m_onClick(std::move(onClick)) {
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Reacts to the press, not the release, and only to the left button.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && m_onClick) m_onClick();
  }

 private:
  std::function<void()> m_onClick;
};

// The control is aligned to the top so that it stays level with the first line when the label
// wraps. The label takes all the remaining width.
QWidget* besideText(QWidget* control, QLabel* label) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(control, 0, Qt::AlignTop);
  h->addWidget(label, 1);
  return row;
}

}  // namespace

// Expects a JSON list and keeps its strings, minus the app's own printer. For an app named "Foo",
// ["Foo Printer", "Office", 3] yields just "Office".
QStringList getPrinterNames(WindowContext& ctx) {
  const QString text = ctx.bind().mainGetPrinterNames();
  // Empty text simply means no names, so it is not logged as a parse failure.
  if (text.isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  // A failed parse gives a null document, which is not an array either, so this one test covers
  // broken JSON and valid JSON of another shape; the log message tells them apart.
  if (!doc.isArray()) {
    qCDebug(lcRemoteDesktop).noquote()
        << "failed to parse printer names, err: " +
               (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list"));
    return {};
  }
  const QString own = common::appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const QJsonValue& v : doc.array())
    if (v.isString() && v.toString() != own) names << v.toString();
  return names;
}

PrinterOptions PrinterOptions::load(WindowContext& ctx) {
  // The OK and Cancel handlers write under the same two keys. A key changed on one side only would
  // leave the stored choice unread.
  const QString actionKey = QStringLiteral("printer-incomming-job-action");
  const QString nameKey = QStringLiteral("printer-selected-name");
  PrinterOptions o;
  o.action = ctx.bind().mainGetLocalOption(actionKey);
  // Any stored value other than these two is read as empty, meaning the default printer.
  if (o.action != QLatin1String("dismiss") && o.action != QLatin1String("selected")) o.action.clear();
  o.printerNames = getPrinterNames(ctx);
  o.printerName = ctx.bind().mainGetLocalOption(nameKey);
  // Say "selected" and "Office" are stored but only "Home" is left: the action becomes empty, the
  // name becomes "Home", and both are written back. With no printers at all, value(0) gives an
  // empty name.
  if (o.action == QLatin1String("selected") && !o.printerNames.contains(o.printerName)) {
    // The chosen printer has gone: back to the default printer.
    o.action.clear();
    o.printerName = o.printerNames.value(0);
    auto store = [&ctx](const QString& key, const QString& value) {
      ctx.scope().start([&ctx, key, value] { return ctx.bind().mainSetLocalOption(key, value); }, "Print Job",
                        "storing the printer settings");
    };
    store(actionKey, o.action);
    store(nameKey, o.printerName);
  }
  return o;
}

// The widget offers two choices only, so a stored "dismiss" starts out as the default printer.
PrintJobChoice::PrintJobChoice(WindowContext& ctx, const PrinterOptions& options, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_names(options.printerNames),
      m_choice(options.action == QLatin1String("dismiss") ? QString() : options.action),
      m_printer(options.printerName),
      m_save(common::mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-printer-dialog-save"))) {
  using common::translate;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* tip = new QLabel(translate(ctx, QStringLiteral("print-incoming-job-confirm-tip")));
  tip->setWordWrap(true);
  column->addWidget(tip);

  m_defaultRadio = new QRadioButton;
  m_defaultRadio->setObjectName(QStringLiteral("defaultPrinter"));
  m_selectedRadio = new QRadioButton;
  m_selectedRadio->setObjectName(QStringLiteral("selectedPrinter"));
  // Listens to clicked and not toggled: setChecked does not emit clicked, so setChoice can update
  // the buttons without being called again.
  connect(m_defaultRadio, &QRadioButton::clicked, this, [this] { setChoice(QString()); });
  connect(m_selectedRadio, &QRadioButton::clicked, this, [this] { setChoice(QStringLiteral("selected")); });
  column->addWidget(besideText(m_defaultRadio, new ClickLabel(translate(ctx, "use-the-default-printer-tip"),
                                                              [this] { setChoice(QString()); })));
  column->addWidget(besideText(m_selectedRadio, new ClickLabel(translate(ctx, "use-the-selected-printer-tip"),
                                                               [this] { setChoice("selected"); })));

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The height is fixed here from the number of names; rows beyond it are reached by scrolling.
  scroll->setFixedSize(kListWidth, listHeight());
  scroll->setWidgetResizable(true);
  m_list = new QWidget;
  auto* rows = new QVBoxLayout(m_list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (const QString& name : m_names) {
    // Rows answer a click only while "selected" is chosen. With the default printer they are shown
    // but cannot be picked.
    auto* row = new ClickLabel(name, [this, name] {
      if (m_choice == QLatin1String("selected")) choosePrinter(name);
    });
    row->setObjectName(QStringLiteral("printerRow"));
    // Rows have a fixed height, so a long name must stay on one line.
    row->setWordWrap(false);
    row->setFixedHeight(kRowHeight);
    row->setContentsMargins(10, 0, 0, 0);
    QFont f = row->font();
    f.setPixelSize(14);
    row->setFont(f);
    rows->addWidget(row);
    m_rows.push_back(row);
  }
  rows->addStretch(1);
  scroll->setWidget(m_list);
  column->addWidget(scroll);

  m_saveBox = new QCheckBox;
  m_saveBox->setObjectName(QStringLiteral("saveSettings"));
  connect(m_saveBox, &QCheckBox::clicked, this, [this](bool on) { setSaveSettings(on); });
  column->addWidget(besideText(
      m_saveBox, new ClickLabel(translate(ctx, "save-settings-tip"), [this] { setSaveSettings(!m_save); })));
  m_dontShowBox = new QCheckBox;
  m_dontShowBox->setObjectName(QStringLiteral("dontShowAgain"));
  connect(m_dontShowBox, &QCheckBox::clicked, this, [this](bool on) { setDontShowAgain(on); });
  column->addWidget(besideText(m_dontShowBox, new ClickLabel(translate(ctx, "dont-show-again-tip"),
                                                             [this] { setDontShowAgain(!m_dontShow); })));
  setMaximumWidth(kListWidth);
  // The rows carry theme colours inside their style sheets, which have to be written again when
  // the theme changes.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { restyleRows(); });
  // Has to follow the creation of the radio buttons and rows, as it updates both.
  setChoice(m_choice);
  // Sets the box directly; setSaveSettings would write the value just read back to the options.
  m_saveBox->setChecked(m_save);
}

// Room for three to eight rows: one name gives 3 * 30 = 90 pixels, five give 150, and twenty give
// 8 * 30 = 240.
int PrintJobChoice::listHeight() const {
  return kRowHeight * std::clamp(static_cast<int>(m_names.size()), 3, 8);
}

// Each radio button sits in its own row widget, and Qt makes radio buttons exclusive only among
// siblings. Both are therefore set here by hand; without that, two could be checked at once.
void PrintJobChoice::setChoice(const QString& choice) {
  m_choice = choice;
  m_defaultRadio->setChecked(choice.isEmpty());
  m_selectedRadio->setChecked(!choice.isEmpty());
  restyleRows();
}

void PrintJobChoice::choosePrinter(const QString& name) {
  m_printer = name;
  restyleRows();
}

// Stores the setting at once, so it lasts even if the dialog is then cancelled. Clicks on the box
// and on its label both end up here.
void PrintJobChoice::setSaveSettings(bool on) {
  m_save = on;
  m_saveBox->setChecked(on);
  m_ctx.scope().start(
      [&] { return common::mainSetLocalBoolOption(m_ctx, QStringLiteral("allow-printer-dialog-save"), on); },
      "Printer", "storing allow-printer-dialog-save");
}

// Kept in memory only; the OK and Cancel handlers decide what it leads to.
void PrintJobChoice::setDontShowAgain(bool on) {
  m_dontShow = on;
  m_dontShowBox->setChecked(on);
}

// The row of the current printer is found by its text. It is painted in full accent when
// "selected" is chosen and at half opacity otherwise, so the earlier pick remains visible while
// the default printer is in use.
void PrintJobChoice::restyleRows() {
  const auto& t = m_ctx.theme().tokens();
  const bool selected = m_choice == QLatin1String("selected");
  for (QWidget* w : m_rows) {
    auto* row = static_cast<QLabel*>(w);
    QColor fill = t.cardColor;
    QColor text = t.onSurface;
    if (row->text() == m_printer) {
      fill = kAccent;
      if (!selected) fill.setAlphaF(0.5);
      text = Qt::white;
    }
    // The fill is written with its alpha, as in "#802c8cff" for the half-opaque accent; the plain
    // name() used for the text would drop it.
    row->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 5px; }")
                           .arg(fill.name(QColor::HexArgb), text.name()));
    row->setCursor(selected ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
}

// The options are loaded afresh for each job, so a printer that has gone since the last one is
// noticed here.
void showPrinterRequestDialog(WindowContext& ctx, common::OverlayDialogManager& dialogs,
                              const QUuid& sessionId, int jobId, const QString& path) {
  const PrinterOptions options = PrinterOptions::load(ctx);
  (void)dialogs.show([&ctx, options, sessionId, jobId,
                      path](const common::OverlayDialogManager::Close& close) {
    auto* body = new PrintJobChoice(ctx, options);
    QPointer<PrintJobChoice> ref(body);
    // Serves the OK button and the dialog's own submit. Everything is read from the widget before
    // close, which may destroy it.
    auto ok = [&ctx, ref, sessionId, jobId, path, close] {
      if (!ref) return;
      const QString choice = ref->choice();
      const QString printer = choice.isEmpty() ? QString() : ref->chosenPrinter();
      auto& bind = ctx.bind();
      ctx.scope().start([&] { return bind.sessionPrinterResponse(sessionId, jobId, path, printer); },
                        "Printer", "session_printer_response");
      // Either box is enough to store the answer. For the default printer both values are stored
      // empty, and PrinterOptions::load reads that back as the default.
      if (ref->saveSettings() || ref->dontShowAgain()) {
        ctx.scope().start(
            [&] { return bind.mainSetLocalOption(QStringLiteral("printer-selected-name"), printer); },
            "Printer", "storing the printer");
        ctx.scope().start(
            [&] { return bind.mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), choice); },
            "Printer", "storing the job action");
      }
      if (ref->dontShowAgain())
        ctx.scope().start(
            [&] {
              return common::mainSetLocalBoolOption(ctx, QStringLiteral("allow-printer-auto-print"), true);
            },
            "Printer", "storing allow-printer-auto-print");
      close(std::nullopt);
    };
    // Stores "dismiss" only when "don't show again" is ticked; a plain Cancel changes no option
    // here. It sends no printer response.
    auto cancel = [&ctx, ref, close] {
      if (ref && ref->dontShowAgain())
        ctx.scope().start(
            [&] {
              return ctx.bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"),
                                                   QStringLiteral("dismiss"));
            },
            "Printer", "storing the job action");
      close(std::nullopt);
    };
    common::CustomAlertDialog::Options o;
    auto* title = new QLabel(common::translate(ctx, QStringLiteral("Incoming Print Job")));
    title->setObjectName(QStringLiteral("dialogTitle"));
    o.title = title;
    o.content = body;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), ok)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  });
}

// The route can be called after the session or the dialog manager is gone, so it holds both weakly
// and does nothing once either is missing.
void installPrinterRequestRoute(models::FFI& ffi, common::OverlayDialogManager& dialogs) {
  QPointer<models::FFI> guard(&ffi);
  QPointer<common::OverlayDialogManager> manager(&dialogs);
  ffi.setEventRoute(
      QStringLiteral("printer_request"), [guard, manager](const QJsonObject& e) -> QCoro::Task<void> {
        if (!guard || !manager) co_return;
        const QJsonValue id = e.value("id");
        const QJsonValue path = e.value("path");
        bool ok = id.isDouble();
        // The id may come as a number or as text: 7 and "7" both give 7. A missing id or text such
        // as "abc" clears ok, and the job is dropped with a warning.
        const int jobId = ok ? id.toInt() : id.toString().toInt(&ok);
        if (!ok || !path.isString()) {
          qCWarning(lcRemoteDesktop).noquote()
              << QStringLiteral("[Printer] A print job without its id or path is dropped");
          co_return;
        }
        // The session id is read when the event arrives, not when the route was installed, so the
        // dialog gets the value current at that moment.
        showPrinterRequestDialog(guard->context(), *manager, guard->sessionId, jobId, path.toString());
      });
}

}  // namespace app::desktop::widgets
