/*
 * Draws the dynamic DNS panel and asks the user to confirm a hostname. DdnsState holds the switch,
 * the typed hostname, the message and the busy flag; its change callback runs sync(), which clears
 * the layout and builds the widgets anew from that state. Input goes the other way, from the
 * switch, the field and the save button into the state. When a save needs consent, the state calls
 * back into confirmHostname, which shows a dialog and turns its result into yes or no.
 */
#include "features/modules/view/ddns_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/modules/view/view_parts.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::modules {

namespace {

QCoro::Task<bool> confirmHostname(WindowContext& ctx, const QString& title, const QString& text,
                                  const QString& label) {
  // Copied before the first suspension: the caller's strings are parameters of a lambda that
  // returns once this coroutine suspends, so the references would dangle by the time the dialog is
  // answered.
  const QString heading = title, body = text, yes = label;
  auto shown =
      ctx.dialogManager().show([&ctx, heading, body, yes](const common::OverlayDialogManager::Close& close) {
        common::CustomAlertDialog::Options o;
        o.title = plainLabel(heading, QStringLiteral("dialogTitle"), 18, true);
        o.content = plainLabel(body, QStringLiteral("ddnsConfirmText"));
        o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), [close] { close(std::nullopt); },
                                          {.isOutline = true}),
                     common::dialogButton(ctx, yes, [close] { close(QVariant(true)); })};
        o.onSubmit = [close] { close(QVariant(true)); };
        o.onCancel = [close] { close(std::nullopt); };
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("ddnsConfirmDialog"));
        return dialog;
      });
  const auto answer = co_await std::move(shown);
  // Cancelling closes the dialog without a value, and that counts as no.
  co_return answer && answer->toBool();
}

}  // namespace

DdnsPanel::DdnsPanel(WindowContext& ctx, const QJsonObject& record, DdnsState::Step step)
    : m_ctx(ctx),
      m_state(ctx.clock(), record, std::move(step), [&ctx](QString title, QString text, QString label) {
        return confirmHostname(ctx, title, text, label);
      }) {
  setObjectName(QStringLiteral("ddnsPanel"));
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  // Set only once m_column exists, because sync() works on it.
  m_state.setOnChanged([this] { sync(); });
  sync();
}

DdnsPanel::~DdnsPanel() {
  // Done while the panel's members still exist, since the state's callback captures this panel.
  m_state.close();
}

void DdnsPanel::sync() {
  // Read before the layout is cleared, because the rebuild makes a new field and the focus would
  // otherwise be lost.
  const bool hadFocus = findChild<QLineEdit*>() && findChild<QLineEdit*>()->hasFocus();
  clearLayout(m_column);
  const QString provider = ddnsProviderName();
  auto* header = new QHBoxLayout;
  header->addWidget(
      plainLabel(provider + QStringLiteral(" Dynamic Update Client"), QStringLiteral("ddnsTitle"), 20, true),
      1);
  auto* toggle = new QCheckBox;
  toggle->setObjectName(QStringLiteral("ddnsSwitch"));
  toggle->setChecked(m_state.switchOn());
  toggle->setEnabled(!m_state.busy());
  // Connected after setChecked, so showing the current state does not come back as a toggle by the
  // user.
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) { m_state.setSwitch(on); });
  header->addWidget(toggle);
  m_column->addLayout(header);
  m_column->addWidget(divider());
  if (!m_state.available())
    m_column->addWidget(
        plainLabel(provider + QStringLiteral(" integration is not configured on the server yet."),
                   QStringLiteral("ddnsUnavailable")));
  if (!m_state.compatible())
    m_column->addWidget(plainLabel(
        QStringLiteral("Update Host to version 0.3.17 or later to use ") + provider + QStringLiteral("."),
        QStringLiteral("ddnsIncompatible")));
  if (m_state.switchOn()) {
    m_column->addWidget(plainLabel(provider + QStringLiteral(" hostname"), {}, 12));
    auto* field = new QLineEdit(m_state.hostnameField);
    field->setObjectName(QStringLiteral("ddnsHostname"));
    field->setPlaceholderText(QStringLiteral("example.") + ddnsDomain());
    field->setEnabled(!m_state.busy());
    // textEdited reports typing, not text set by code. The handler writes the member directly and
    // causes no rebuild, so the cursor stays where it is.
    connect(field, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.hostnameField = text; });
    m_column->addWidget(field);
    if (hadFocus) field->setFocus();
  }
  if (m_state.showSave()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* save = common::dialogButton(m_ctx, QStringLiteral("Save Changes"), [this] { m_state.startSave(); });
    save->setEnabled(m_state.saveEnabled());
    row->addWidget(save);
    m_column->addLayout(row);
  }
  if (m_state.busy()) m_column->addWidget(thinBar(QStringLiteral("ddnsBusy")));
  if (m_state.message()) m_column->addWidget(plainLabel(*m_state.message(), QStringLiteral("ddnsMessage")));
  m_column->addStretch(1);
}

}  // namespace app::modules
