/*
 * Shows the dialog for waking a computer, with one card for waking it through a second PC on its
 * network and one for going through its router. Both cards draw from a single WakeModel: the
 * content starts it, redraws on its signals, and passes attempts and port edits back to it. The
 * helper card can open a second dialog, the chooser, whose answer is a list of computer ids that
 * goes into the same model. The chooser holds the model only weakly, since it may still be open
 * when the model is gone.
 */
#include "features/technician/view/wake_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>

#include "core/call_scope.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/model/computer_dialog_support.h"
#include "features/technician/model/fleet.h"
#include "features/technician/model/wake.h"
#include "features/technician/view/dialog_parts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

namespace {

using models::isTrueFlag;

// The first two are the content's largest size. From 720 pixels of content width the cards stand
// side by side; at 719 they are stacked.
constexpr int kWakeWidth = 1000;
constexpr int kWakeHeight = 560;
constexpr int kWideFrom = 720;

// These names are passed to the model to say which method is meant and are also the endings of
// object names, as in "wake-card-helper", so changing one changes both.
const QString kHelperMethod = QStringLiteral("helper");
const QString kRouterMethod = QStringLiteral("router");

QLabel* wakeIcon(WindowContext& ctx, const QString& name) {
  auto* label = new QLabel;
  label->setPixmap(common::icon(name, ctx.theme().tokens().onSurface, 18).pixmap(18, 18));
  // Keeps the icon level with the first line when the text beside it runs to several.
  label->setAlignment(Qt::AlignTop);
  return label;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// The key becomes the object name, so each dialog can give its own button a distinct one. The
// tooltip says Cancel because callers pass the same callback as their Cancel button.
QToolButton* closeButton(WindowContext& ctx, const QString& key, std::function<void()> onClose) {
  auto* button = new QToolButton;
  button->setObjectName(key);
  button->setToolTip(QStringLiteral("Cancel"));
  button->setIcon(common::icon(QStringLiteral("close"), ctx.theme().tokens().onSurface, 18));
  button->setAutoRaise(true);
  QObject::connect(button, &QToolButton::clicked, button, std::move(onClose));
  return button;
}

QWidget* titleRow(WindowContext& ctx, const QString& text, const QString& key,
                  std::function<void()> onClose) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  QLabel* title = pcDialogTitle(text);
  // Limits a long title, such as one with a long site name, to about two lines: with a line
  // spacing of 20 the cap is 48 pixels.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 8);
  line->addWidget(title, 1);
  line->addWidget(closeButton(ctx, key, std::move(onClose)), 0, Qt::AlignTop);
  return row;
}

// ---- the helper chooser ------------------------------------------------------------

class ChooserContent : public QWidget {
 public:
  // Starts from the model's present manual choice, or from an empty one if there is none or the
  // model has already gone. The rows are not filled here but by setButtons.
  ChooserContent(WindowContext& ctx, QPointer<WakeModel> wake)
      : m_wake(wake), m_selection(wake && wake->manualHelpers() ? *wake->manualHelpers() : QStringList()) {
    setObjectName(QStringLiteral("wakeChooserContent"));
    setMinimumSize(440, 300);
    setMaximumSize(580, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        plainLabel(QStringLiteral("Select online Windows PCs on the target’s network. WAN addresses do not "
                                  "need to match. Only PCs you can access are listed.")));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("wake-helper-search"));
    m_search->setPlaceholderText(QStringLiteral("Search computers or groups"));
    m_search->addAction(common::icon(QStringLiteral("search"), ctx.theme().tokens().hintColor, 16),
                        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textChanged, this, [this] { sync(); });
    column->addWidget(m_search);
    QScrollArea* scroll = dialogScroll();
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    if (m_wake) connect(m_wake, &WakeModel::revised, this, [this] { sync(); });
  }

  // The buttons can only be made after the content, because the save callback reads its selection,
  // so they are handed over afterwards. This makes the first sync(), which fills the rows and sets
  // the count and enabled states; without the call the chooser would open empty.
  void setButtons(QPushButton* automatic, QPushButton* save) {
    m_automatic = automatic;
    m_save = save;
    sync();
  }
  const QStringList& selection() const { return m_selection.ids(); }

  // Throws the rows away and builds them again for the current search and candidates. The ticks
  // survive because they live in m_selection and not in the checkboxes: with two PCs ticked and a
  // search that shows one, the button still counts two.
  void sync() {
    clearLayout(m_rows);
    // The pointer turns null when the model is destroyed. From then on the list gives way to a
    // notice and both buttons that would return a choice are disabled.
    const bool open = !m_wake.isNull();
    const QList<QJsonObject> candidates =
        open ? wakeManualCandidates(m_wake->options()) : QList<QJsonObject>();
    if (!open) {
      m_rows->addWidget(plainLabel(QStringLiteral("Access changed. Return to the computer list."),
                                   QStringLiteral("wakeChooserGone")));
    } else if (const QList<QJsonObject> shown = wakeChooserMatches(candidates, m_search->text());
               shown.isEmpty()) {
      m_rows->addWidget(plainLabel(
          QStringLiteral("No available PCs found. A helper must be online with remote access enabled."),
          QStringLiteral("wakeChooserEmpty")));
    } else {
      for (const QJsonObject& c : shown) m_rows->addWidget(row(c));
    }
    m_rows->addStretch();
    // The buttons are null until setButtons has run, and a sync() may come before that.
    if (m_automatic) m_automatic->setEnabled(open);
    if (m_save) {
      m_save->setText(QStringLiteral("Use selected PCs (%1)").arg(m_selection.ids().size()));
      // Judged against all the candidates and not the filtered rows, so typing in the search box
      // does not change whether the choice can be saved.
      m_save->setEnabled(m_selection.saveEnabled(candidates, open));
    }
  }

 private:
  // A PC that cannot help is still listed, with its box disabled and the requirements below it, so
  // the user can see why it is not on offer.
  QWidget* row(const QJsonObject& c) {
    const QString id = jsonTextAt(c, "id");
    QStringList groups;
    for (const QJsonObject& g : jsonRows(c.value(QLatin1String("groups")))) groups << fieldText(g, "name");
    const bool eligible = isTrueFlag(c, "eligible");
    auto* box = new QCheckBox(fieldText(c, "name"));
    box->setObjectName(QStringLiteral("wake-helper-") + id);
    box->setChecked(m_selection.ids().contains(id));
    box->setEnabled(eligible);
    // Connected only after setChecked above; the other way round, restoring a tick would count as
    // a user's choice and start another rebuild from within the rebuild. The whole object is
    // captured because the selection's toggle takes it, not just the id.
    connect(box, &QCheckBox::toggled, this, [this, c](bool on) {
      m_selection.toggle(c, on);
      sync();
    });
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    column->addWidget(box);
    // Groups "Office" and "Lab" with version 1.2 give "Office, Lab · v1.2" on the first line; with
    // no groups the separator goes too, leaving "v1.2".
    const QString subtitle =
        groups.join(QStringLiteral(", ")) + (groups.isEmpty() ? QString() : QStringLiteral(" · ")) +
        QStringLiteral("v") + fieldText(c, "version") + QLatin1Char('\n') +
        (eligible ? QStringLiteral("Ready to send wake packets")
                  : QStringLiteral("Needs Host v0.2.81+, Ethernet and a recent check-in"));
    QLabel* sub = plainLabel(subtitle, {}, 11);
    sub->setContentsMargins(24, 0, 0, 0);
    column->addWidget(sub);
    return w;
  }

  QPointer<WakeModel> m_wake;
  WakeHelperSelection m_selection;
  QLineEdit* m_search;
  QVBoxLayout* m_rows;
  QPushButton* m_automatic = nullptr;
  QPushButton* m_save = nullptr;
};

// Resolves to one of three answers, which the caller must tell apart: no value when cancelled, an
// empty list for "Use automatic matches", and the chosen ids for the save button.
QCoro::Task<std::optional<QVariant>> showChooser(WindowContext& ctx, QPointer<WakeModel> wake) {
  return ctx.dialogManager().show(
      [&ctx, wake](const common::OverlayDialogManager::Close& close) {
        auto* content = new ChooserContent(ctx, wake);
        auto cancel = [close] { close(std::nullopt); };
        QPushButton* cancelButton = common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true});
        QPushButton* automatic =
            common::dialogButton(ctx, QStringLiteral("Use automatic matches"),
                                 [close] { close(QVariant(QStringList())); }, {{}, true});
        automatic->setObjectName(QStringLiteral("wakeHelperAutomatic"));
        // The selection is read at the click, so it includes the latest ticks. The zero in the
        // label only stands until setButtons writes the real count.
        QPushButton* save = common::dialogButton(ctx, QStringLiteral("Use selected PCs (0)"),
                                                 [close, content] { close(QVariant(content->selection())); });
        save->setObjectName(QStringLiteral("wake-helper-save"));
        common::CustomAlertDialog::Options o;
        o.title = titleRow(ctx, QStringLiteral("Manually specify a PC"), QStringLiteral("wakeChooserClose"),
                           cancel);
        o.content = content;
        o.actions = {cancelButton, automatic, save};
        o.maxWidth = 580;
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("wakeChooserDialog"));
        fitDialogToContent(dialog, content);
        // Has to come after both buttons exist and be given the same two that went into the
        // actions.
        content->setButtons(automatic, save);
        return dialog;
      },
      {.clickMaskDismiss = true});
}

// ---- the Wake dialog ---------------------------------------------------------------

struct WakeCard {
  // Only handles: the widgets belong to their Qt parents, so a card can be returned and copied
  // without copying or freeing anything.
  QFrame* frame = nullptr;
  QVBoxLayout* body = nullptr;  // rebuilt on each change
  QPushButton* attempt = nullptr;
};

// The body of the Wake dialog. It keeps no wake state of its own: each signal from the model leads
// to sync(), which draws everything that can change from the model's current values.
class WakeContent : public QWidget {
 public:
  WakeContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, const QJsonObject& computer)
      : m_ctx(ctx), m_model(ctx, std::move(api), computer), m_scope(ctx) {
    setObjectName(QStringLiteral("wakeContent"));
    // A child as well as a member, so that it can be found; it leaves the children when it goes.
    m_model.setParent(this);
    m_model.setObjectName(QStringLiteral("wakeModel"));
    setMaximumSize(kWakeWidth, kWakeHeight);
    resize(kWakeWidth, kWakeHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_finding = plainLabel(QStringLiteral("Finding wake options…"), QStringLiteral("wakeFinding"));
    m_online = plainLabel(QStringLiteral("This PC is online. You can connect now."),
                          QStringLiteral("wakeOnline"), 13, true);
    m_error = errorText(ctx, QStringLiteral("wakeError"));
    // Four lines and a little margin at most, so a long message cannot push the cards out of the
    // dialog.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 4 + 4);
    column->addWidget(m_finding);
    column->addWidget(m_online);
    column->addWidget(m_error);
    m_cards = new QBoxLayout(QBoxLayout::LeftToRight);
    m_cards->setSpacing(16);
    // The order matters here: card() creates the layout that buildRouterStatic() fills, and that
    // in turn creates the port field that sync() reads.
    m_helper = card(kHelperMethod, QStringLiteral("Method 1: Same-LAN Wake"));
    m_router = card(kRouterMethod, QStringLiteral("Method 2: Remote Wake"));
    buildRouterStatic();
    m_cards->addWidget(m_helper.frame, 1);
    m_cards->addWidget(m_router.frame, 1);
    column->addLayout(m_cards, 1);
    connect(&m_model, &WakeModel::changed, this, [this] { sync(); });
    connect(&m_model, &WakeModel::revised, this, [this] { sync(); });
    // Draws the waiting state first and starts the model last, when its signals are connected and
    // every widget they touch exists.
    sync();
    m_model.start();
  }

  WakeModel& model() { return m_model; }
  // Asks for the full size, the same as the maximum set in the constructor, and leaves it to the
  // dialog to give less.
  QSize sizeHint() const override { return {kWakeWidth, kWakeHeight}; }

 protected:
  // Picks the arrangement from the new width: 800 gives two columns with a gap of 16, 700 gives a
  // stack with a gap of 12. The resize in the constructor comes before m_cards is set, which works
  // because a hidden widget gets its resize event only when it is about to be shown.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kWideFrom;
    m_cards->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_cards->setSpacing(wide ? 16 : 12);
  }

 private:
  // Builds the frame, title, scroll area and attempt button that both methods share. The button
  // sits outside the scroll area, so it stays in view however long the text grows.
  WakeCard card(const QString& method, const QString& title) {
    WakeCard c;
    c.frame = new QFrame;
    c.frame->setObjectName(QStringLiteral("wake-card-") + method);
    // The rule names the frame by its id because QLabel is a QFrame too; a plain QFrame rule would
    // draw the border round each label inside the card.
    c.frame->setStyleSheet(QStringLiteral("QFrame#wake-card-%1{border:1px solid %2;border-radius:8px;}")
                               .arg(method, m_ctx.theme().color().border.name()));
    auto* column = new QVBoxLayout(c.frame);
    column->addWidget(plainLabel(title, {}, 15, true));
    QScrollArea* scroll = dialogScroll(QStringLiteral("wake-scroll-") + method);
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    c.body = new QVBoxLayout;
    // The router card gets a second layout above the body for its instructions and port field. It
    // is left alone when the body is rebuilt, so the field keeps its focus and cursor while the
    // user types.
    if (method == kRouterMethod) {
      m_routerStatic = new QVBoxLayout;
      innerColumn->addLayout(m_routerStatic);
    }
    innerColumn->addLayout(c.body);
    innerColumn->addStretch();
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
    c.attempt = common::dialogButton(m_ctx, QStringLiteral("Attempt Wake"),
                                     [this, method] { m_model.attempt(method); });
    c.attempt->setObjectName(QStringLiteral("wake-attempt-") + method);
    column->addWidget(c.attempt);
    return c;
  }

  void buildRouterStatic() {
    m_routerStatic->addWidget(
        plainLabel(QStringLiteral("Sends a wake packet through the site’s router. No second PC is needed.")));
    m_routerStatic->addWidget(plainLabel(
        QStringLiteral("1. Enable Wake-on-LAN in the PC’s BIOS/UEFI.\n\n2. Enable Wake on Magic "
                       "Packet and permission to wake the PC "
                       "in its Ethernet adapter settings.\n\n3. Forward external UDP port 9 to "
                       "internal UDP port 9 at the PC’s "
                       "reserved LAN address. Some routers also need a LAN broadcast or static ARP "
                       "entry to reach a sleeping PC.")));
    m_routerStatic->addWidget(plainLabel(QStringLiteral("External UDP port"), {}, 12));
    m_port = new QLineEdit;
    m_port->setObjectName(QStringLiteral("wake-router-port"));
    // Only a hint for on-screen keyboards; letters can still be entered, and sync() reports a port
    // that does not pass.
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    // textEdited reports typing only, so the setText in sync() does not come back to the model as
    // an edit.
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.editPort(t); });
    m_routerStatic->addWidget(m_port);
    m_portHelp = plainLabel(QStringLiteral("Default 9; must match your router rule"),
                            QStringLiteral("wakePortHelp"), 11);
    m_portError = errorText(m_ctx, QStringLiteral("wakePortError"));
    m_routerStatic->addWidget(m_portHelp);
    m_routerStatic->addWidget(m_portError);
    m_routerStatic->addWidget(plainLabel(QStringLiteral(
        "Glimmerstead cannot check your BIOS, network-card or port-forwarding settings. Attempt Wake sends "
        "to the "
        "last recorded public IPv4 address; CGNAT/double NAT or a changed address may prevent delivery.")));
  }

  void chooseHelpers() {
    m_scope.start([this] { return choosing(); }, "Wake", "choosing helper PCs");
  }

  // Opens the chooser and puts its answer into the model. The wait belongs to m_scope, as the
  // model used after it is a member of this widget.
  QCoro::Task<void> choosing() {
    // Scoped: the chooser may outlive this dialog.
    auto chooser = models::scoped(showChooser(m_ctx, QPointer<WakeModel>(&m_model)));
    const std::optional<QVariant> answer = co_await std::move(chooser);
    // Cancelling leaves the earlier choice as it was. An empty list is a real answer, from "Use
    // automatic matches", and does go on to the model.
    if (!answer) co_return;
    m_model.setManualHelpers(answer->toStringList());
  }

  // The note under the name comes from the first case that fits: not eligible, then able to work
  // across subnets, then an older Host. A PC that is not eligible therefore gets the update hint
  // whatever its subnet flag says.
  QWidget* helperRow(const QJsonObject& h, bool automatic) {
    const bool eligible = isTrueFlag(h, "eligible");
    QString text = fieldText(h, "name") + QStringLiteral(" · v") + fieldText(h, "version") +
                   QLatin1Char('\n') +
                   (!eligible ? QStringLiteral("Update Host / connect Ethernet to use this helper.")
                    : isTrueFlag(h, "subnetIndependent")
                        ? QStringLiteral("Ready to attempt local broadcast.")
                        : QStringLiteral("Older Host: different subnets may be rejected."));
    // Left out for manually chosen PCs, which are not listed because of a WAN match.
    if (automatic && isTrueFlag(h, "previousWanMatch"))
      text += QStringLiteral("\nMatched using a previous WAN IP.");
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->addWidget(wakeIcon(m_ctx, eligible ? QStringLiteral("computer") : QStringLiteral("info")));
    line->addWidget(plainLabel(text, QStringLiteral("wakeHelperRow"), 12), 1);
    return row;
  }

  // Adds the part both cards end with: why the method is unavailable, the waiting time, and the
  // last request with its deliveries. It only appends, so the caller must have cleared the body
  // first.
  void tail(QVBoxLayout* body, const QString& method, const std::optional<QJsonObject>& options) {
    // The helper method's data sits under "sameLan" and the router's under "remote". Before the
    // options have loaded an empty object stands in, so the reads below need no further test.
    const QJsonObject section =
        options ? jsonObjectAt(*options, method == kHelperMethod ? "sameLan" : "remote") : QJsonObject();
    const bool manualReady = wakeManualReady(options, m_model.manualHelpers());
    // The reason for the helper method is dropped when the manual choice is ready, as the card
    // would otherwise give a reason against a method the user can go ahead with.
    if (const std::optional<QString> reason = jsonOptionalText(section, "reason");
        reason && !(method == kHelperMethod && manualReady))
      body->addWidget(plainLabel(*reason, QStringLiteral("wakeReason-") + method));
    const std::optional<QJsonObject> request = wakeRequestOf(options, method);
    const bool active = request && wakeStatusActive(jsonTextAt(*request, "status"));
    // Not shown while a request is active, since the button then already says that it is waiting
    // for the PC.
    if (wakeCoolingDown(options, method) && !active)
      body->addWidget(plainLabel(QStringLiteral("Wait one minute between attempts with this method."),
                                 QStringLiteral("wakeCooldown-") + method));
    // All that follows describes a request and dereferences it, so a method that was never tried
    // ends here, without the divider or the closing note.
    if (!request) return;
    body->addWidget(divider());
    body->addWidget(
        plainLabel(jsonTextAt(*request, "message"), QStringLiteral("wake-status-") + method, 13, true));
    // Each delivery becomes one label of several lines. The subnet and adapter lines apply to the
    // helper method alone; the packet results below them are added for both.
    for (const QJsonObject& d : jsonRows(request->value(QLatin1String("deliveries")))) {
      QStringList lines{fieldText(d, "name") + QStringLiteral(" — ") +
                        wakeDeliveryLabel(jsonTextAt(d, "status"))};
      if (method == kHelperMethod) {
        lines << (isTrueFlag(d, "subnetMatch")
                      ? QStringLiteral("Recorded subnets match.")
                      : QStringLiteral(
                            "Recorded subnets differ or are unavailable; attempt still requested."));
        if (const QList<QJsonObject> adapters = jsonRows(d.value(QLatin1String("adapters")));
            !adapters.isEmpty())
          lines << QStringLiteral("Helper: ") + wakeAdapterLines(adapters);
        if (!isTrueFlag(d, "subnetIndependent"))
          lines << QStringLiteral(
              "This older Host may reject different subnets. Update it for unrestricted local broadcast.");
      }
      for (const QJsonObject& r : jsonRows(d.value(QLatin1String("results")))) {
        const QString source = fieldText(r, "sourceAddress");
        // The brackets keep the MAC part outside the choice, so it is added either way: source S,
        // prefix 24 and MAC M give "S/24 → M: sent", and without a source just "M: sent".
        lines << (source.isEmpty()
                      ? QString()
                      : source + QLatin1Char('/') + fieldText(r, "prefix") + QStringLiteral(" → ")) +
                     fieldText(r, "mac") + QStringLiteral(": ") +
                     (isTrueFlag(r, "sent") ? QStringLiteral("sent") : QStringLiteral("not sent"));
      }
      body->addWidget(
          plainLabel(lines.join(QLatin1Char('\n')), QStringLiteral("wakeDelivery-") + method, 12));
    }
    if (const QList<QJsonObject> target = jsonRows(request->value(QLatin1String("targetAdapters")));
        !target.isEmpty())
      body->addWidget(plainLabel(QStringLiteral("Target at attempt: ") + wakeAdapterLines(target),
                                 QStringLiteral("wakeTarget-") + method, 12));
    body->addWidget(
        plainLabel(QStringLiteral("Sent means the sender transmitted a wake packet. Only a new Host check-in "
                                  "confirms that this PC is online."),
                   {}, 11));
  }

  // Sets the label and the enabled state separately. A call still being made for this method comes
  // first, then a request waiting for the PC; a call for the other method leaves this label alone,
  // though the model's inputs still decide whether the button can be pressed.
  void attemptButton(const WakeCard& c, const QString& method) {
    const std::optional<QJsonObject> request = wakeRequestOf(m_model.options(), method);
    const bool active = request && wakeStatusActive(jsonTextAt(*request, "status"));
    c.attempt->setText(m_model.inFlight() == method ? QStringLiteral("Sending…")
                       : active                     ? QStringLiteral("Waiting for PC…")
                                                    : QStringLiteral("Attempt Wake"));
    c.attempt->setEnabled(wakeMethodEnabled(m_model.inputs(), method));
  }

  // Redraws the dialog from the model and may run at any time after construction. The bodies of
  // the cards are emptied and rebuilt, while the labels, port field and attempt buttons outside
  // them are updated in place.
  void sync() {
    const std::optional<QJsonObject>& options = m_model.options();
    // Shown only until the first result of either kind: loaded options or a load error ends it.
    m_finding->setVisible(!options && !m_model.loadError());
    m_online->setVisible(options && isTrueFlag(*options, "online"));
    // One line serves both errors, and a failed attempt takes precedence over a failed load.
    setErrorText(m_ctx, m_error, m_model.attemptError() ? m_model.attemptError() : m_model.loadError());

    // Method 1.
    clearLayout(m_helper.body);
    const std::optional<QStringList>& manual = m_model.manualHelpers();
    m_helper.body->addWidget(plainLabel(QStringLiteral("A second PC on the same network is required")));
    m_helper.body->addWidget(plainLabel(manual
                                            ? QStringLiteral("Manually selected PCs:")
                                            : QStringLiteral("PCs matching the current or previous WAN IP:"),
                                        QStringLiteral("wakeHelpersHeading"), 13, true));
    QList<QJsonObject> listed;
    if (manual) {
      // Keeps the candidates' order and not the order of choosing. A chosen PC that is no longer a
      // candidate gets no row.
      for (const QJsonObject& c : wakeManualCandidates(options))
        if (manual->contains(jsonTextAt(c, "id"))) listed << c;
    } else if (options) {
      listed = jsonRows(jsonObjectAt(*options, "sameLan").value(QLatin1String("helpers")));
    }
    if (listed.isEmpty())
      m_helper.body->addWidget(
          plainLabel(QStringLiteral("No second PC available."), QStringLiteral("wakeNoHelper")));
    // The flag is true for the automatic list only, which allows the note about a previous WAN
    // address.
    for (const QJsonObject& h : listed) m_helper.body->addWidget(helperRow(h, !manual));
    QPushButton* choose = common::dialogButton(m_ctx, QStringLiteral("manually specify a PC"),
                                               [this] { chooseHelpers(); }, {{}, true});
    choose->setObjectName(QStringLiteral("wake-manual"));
    // Choosing needs loaded options to list from, and is held while an attempt of either method is
    // being sent so that the helpers do not change under it.
    choose->setEnabled(options && !m_model.loadError() && !m_model.inFlight());
    m_helper.body->addWidget(choose, 0, Qt::AlignLeft);
    // Tells the user why a choice made earlier no longer works; it needs a manual choice, so the
    // automatic list does not bring it up.
    if (manual && !wakeManualReady(options, manual))
      m_helper.body->addWidget(
          plainLabel(QStringLiteral("A selected PC is no longer available. Choose PCs again."),
                     QStringLiteral("wakeManualGone")));
    m_helper.body->addWidget(plainLabel(
        manual
            ? QStringLiteral("Only the selected PCs will be attempted, regardless of WAN address or recorded "
                             "subnet. They must be on the target’s network; no port forwarding is needed.")
            : QStringLiteral(
                  "All eligible matches are attempted, even when recorded subnets differ. No port "
                  "forwarding is needed. A matching WAN IP is a hint; separate VLANs or VPNs can still "
                  "prevent delivery."),
        {}, 12));
    tail(m_helper.body, kHelperMethod, options);
    attemptButton(m_helper, kHelperMethod);

    // Method 2.
    if (m_port->text() != m_model.portText()) m_port->setText(m_model.portText());
    // Locked during a call for either method, not just the router's.
    m_port->setReadOnly(m_model.inFlight().has_value());
    // The check is on the model's text, which the line above has just made equal to the field's,
    // so the error belongs to what is on screen.
    const bool valid = validWakePort(m_model.portText());
    setErrorText(m_ctx, m_portError,
                 valid ? std::nullopt : std::optional<QString>(QStringLiteral("Use 7, 9, or 1024–65535")));
    // Clears only the part below the instructions; m_routerStatic and the port field in it stay.
    clearLayout(m_router.body);
    tail(m_router.body, kRouterMethod, options);
    attemptButton(m_router, kRouterMethod);
  }

  WindowContext& m_ctx;
  WakeModel m_model;
  QLabel* m_finding;
  QLabel* m_online;
  QLabel* m_error;
  QBoxLayout* m_cards;
  QVBoxLayout* m_routerStatic = nullptr;
  WakeCard m_helper;
  WakeCard m_router;
  QLineEdit* m_port = nullptr;
  QLabel* m_portHelp = nullptr;
  QLabel* m_portError = nullptr;
  // Declared last and so destroyed first, before the model that choosing() uses after its wait.
  models::CallScope m_scope;
};

}  // namespace

// The computer is copied into the builder, so the caller's object need not outlive this call.
// Every way of closing handled here gives no value: the dialog reports no result, and attempts go
// through the model.
QCoro::Task<std::optional<QVariant>> showWake(WindowContext& ctx,
                                              std::shared_ptr<models::GlimmersteadApi> api,
                                              const QJsonObject& computer) {
  const QString site = fieldText(computer, "siteName");
  return ctx.dialogManager().show(
      [&ctx, api = std::move(api), computer, site](const common::OverlayDialogManager::Close& close) {
        auto cancel = [close] { close(std::nullopt); };
        common::CustomAlertDialog::Options o;
        o.title = titleRow(ctx, QStringLiteral("Wake PC · ") + site, QStringLiteral("wake-close"), cancel);
        auto* content = new WakeContent(ctx, api, computer);
        // The kit's dialog body keeps to a reading width; this one takes what the window leaves.
        if (QWidget* host = ctx.dialogManager().overlayHost()) {
          // The margins leave room for the rest of the dialog and the window's edge. A host 900
          // wide gives 804, one of 400 gives 304 and is raised to 360, and one of 1300 gives 1204
          // and is cut to 1000. Likewise a height of 700 gives 480. The upper limits equal the
          // content's maximum size, so the minimum cannot exceed it.
          content->setMinimumWidth(std::clamp(host->width() - 96, 360, kWakeWidth));
          content->setMinimumHeight(std::clamp(host->height() - 220, 300, kWakeHeight));
        }
        o.content = content;
        o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true})};
        o.maxWidth = kWakeWidth;
        o.onCancel = cancel;
        auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
        dialog->setObjectName(QStringLiteral("wakeDialog"));
        fitDialogToContent(dialog, content);
        return dialog;
      },
      {.clickMaskDismiss = true});
}

}  // namespace app::technician
