// The kit's gallery: its controls on a page, each dialog, a message box of
// each kind and a toast.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QUuid>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "kit/assets.h"
#include "kit/display.h"
#include "kit/formatter/id_formatter.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/kb_layout_type_chooser.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/network_error_widget.h"
#include "session/peer_tab_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using namespace app::common;

// Shows the kit's widgets in fixed states: two pages of controls, an error page, and dialogs,
// message boxes, a menu and a toast laid over the first page. A stop builds its page first and
// then raises the overlay, since the page is the backdrop. Most handlers do nothing, so pressing a
// control has no effect outside the gallery. Properties that widgets refer to are function-local
// statics, because the widgets live on after the function that built them returns.
constexpr QSize kSize{900, 640};
// The session id given to each box that message() raises. It is constant, so every run uses the
// same one.
const QUuid kSession = QUuid::fromString(QStringLiteral("{6f1c1c62-5b7a-4c1e-9a55-0d7e3b1c2a10}"));

// Returns a label without a parent; the caller hands it to a layout, which gives it one. The size
// is in pixels, not points.
QLabel* heading(const QString& text, int px) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setPixelSize(px);
  // Headings of 19 pixels or more are bold, so both page titles are, while 18 would stay regular.
  f.setBold(px >= 19);
  label->setFont(f);
  return label;
}

// A page for the dialogs to sit over: the kit's controls in both looks.
void controlsPage(TourStop& stop) {
  WindowContext& ctx = stop.ctx;
  // Installs the layout on the content widget. A widget can have only one layout, so just one of
  // the page builders here may run per stop.
  auto* column = new QVBoxLayout(stop.content);
  column->setContentsMargins(32, 24, 32, 24);
  column->setSpacing(14);
  column->addWidget(heading(QStringLiteral("Kit gallery"), 19));

  // Created without a parent; addLayout below hands it to the column, which then owns it.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(dialogButton(ctx, QStringLiteral("Connect"), [] {}));
  // The options are a string and a flag. Cancel sets just the flag and Delete just the string, so
  // the row shows each variation next to the plain button.
  buttons->addWidget(dialogButton(ctx, QStringLiteral("Cancel"), [] {}, {{}, true}));
  buttons->addWidget(dialogButton(ctx, QStringLiteral("Delete"), [] {}, {QStringLiteral("delete"), false}));
  // No handler at all, unlike the empty lambdas above. That is how a disabled button is asked for.
  buttons->addWidget(dialogButton(ctx, QStringLiteral("Disabled"), {}));
  auto* text = new QPushButton(QStringLiteral("Text button"));
  // This is a plain Qt button, so its look is requested through a dynamic property instead of a
  // kit builder.
  text->setProperty("kind", "text");
  buttons->addWidget(text);
  buttons->addStretch();
  column->addLayout(buttons);

  auto* form = new QFormLayout;
  form->setHorizontalSpacing(16);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* id = new QLineEdit(formatID(QStringLiteral("1234567890")));
  form->addRow(QStringLiteral("Peer id"), id);
  auto* hint = new QLineEdit;
  hint->setPlaceholderText(QStringLiteral("Enter a note"));
  form->addRow(QStringLiteral("Note"), hint);
  column->addLayout(form);
  column->addWidget(new PasswordWidget(ctx, false));

  auto* facts = new QHBoxLayout;
  facts->setSpacing(24);
  // The sample values exercise the formatters: 1536 bytes is one and a half KiB, which needs a
  // fraction, and 3661 seconds is one hour, one minute and one second, so no part is zero.
  facts->addWidget(new QLabel(readableFileSize(1536) + QStringLiteral(" · ") + formatDurationToTime(3661)));
  facts->addWidget(new QLabel(getConnectionText(ctx, true, false, QStringLiteral("Relay"))));
  // The badge gets the address of this property and outlives the function, so a local would leave
  // it with a dangling pointer. Being static, one property serves every page built here.
  static QProperty<int> unread(3);
  facts->addWidget(unreadMessageCountBuilder(&unread));
  facts->addStretch();
  column->addLayout(facts);

  auto* small = new QHBoxLayout;
  small->setSpacing(12);
  // Keys and labels are matched by position, so both lists must keep the same length and order.
  // The current value is given as a key: "dark" selects the label "Dark".
  small->addWidget(
      new ComboBox(ctx, {"system", "light", "dark"}, {"Follow system", "Light", "Dark"}, "dark", {}));
  small->addWidget(new ActionIcon(ctx, QStringLiteral("settings"), QStringLiteral("Settings"), [] {}));
  small->addWidget(new ActionIcon(ctx, QStringLiteral("add"), QStringLiteral("New tab"), [] {}));
  small->addWidget(new ActionIcon(
      ctx, QStringLiteral("close"), QStringLiteral("Close"), [] {}, true, 12, 32));
  small->addWidget(infoTooltipIcon(ctx));
  auto* edge = new EdgeThicknessControl(ctx, 60, {});
  edge->setMinimumWidth(260);
  small->addWidget(edge);
  small->addStretch();
  column->addLayout(small);

  // Static for the same reason as the unread count: the banner works with these two properties
  // after this function has returned. They keep their last value from one build of the page to the
  // next.
  static QProperty<QString> error(QStringLiteral("Failed to reach the account server"));
  static QProperty<bool> loading(false);
  column->addWidget(buildErrorBanner(ctx, error, loading, [] {}));
  column->addStretch();
}

// The pictures, the keyboard-layout chooser and the notices the home page shows.
void moreControlsPage(TourStop& stop) {
  WindowContext& ctx = stop.ctx;
  auto* column = new QVBoxLayout(stop.content);
  column->setContentsMargins(32, 24, 32, 24);
  column->setSpacing(14);
  column->addWidget(heading(QStringLiteral("More controls"), 19));

  auto* marks = new QHBoxLayout;
  marks->setSpacing(16);
  marks->addWidget(loadIcon(50));
  for (const char* platform : {"Mac OS", "Linux", "Android", "Windows"}) {
    marks->addWidget(getPlatformImage(QString::fromLatin1(platform)));
  }
  // The drive icon comes as an image and not a widget, so a label carries it. The 64 by 64 box is
  // an upper bound: with the aspect ratio kept, a 128 by 96 image would become 64 by 48.
  auto* drive = new QLabel;
  drive->setPixmap(
      QPixmap::fromImage(iconHardDrive(ctx)).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  marks->addWidget(drive);
  marks->addStretch();
  column->addLayout(marks);

  // The chooser shares ownership of this property, which starts at ISO. The handler finishes at
  // once with true, so every choice is accepted without anything being stored elsewhere.
  static auto layout = std::make_shared<QProperty<QString>>(QStringLiteral("ISO"));
  column->addWidget(
      new KBLayoutTypeChooser(ctx, layout, [](QString) -> QCoro::Task<bool> { co_return true; }));

  // Each state of the check boxes and radios, which the look must tell apart.
  auto* toggles = new QHBoxLayout;
  toggles->setSpacing(16);
  // The two loops give four states in the order On, Off, On disabled, Off disabled, with a check
  // box and a radio for each, so eight widgets in the row.
  for (const bool enabled : {true, false}) {
    for (const bool checked : {true, false}) {
      const QString state = QString::fromLatin1(checked ? "On" : "Off") + (enabled ? "" : ", disabled");
      auto* box = new QCheckBox(state);
      auto* radio = new QRadioButton(state);
      // Radios under one parent are exclusive by default in Qt, so only one could stay on. Here
      // the enabled and the disabled "On" have to be on together.
      radio->setAutoExclusive(false);
      // The casts bring both widgets to their common base class, which a braced list needs because
      // its elements must share one type.
      for (QAbstractButton* b : {static_cast<QAbstractButton*>(box), static_cast<QAbstractButton*>(radio)}) {
        b->setChecked(checked);
        b->setEnabled(enabled);
      }
      toggles->addWidget(box);
      toggles->addWidget(radio);
    }
  }
  toggles->addStretch();
  column->addLayout(toggles);

  column->addWidget(buildPresetPasswordWarning(ctx));
  // The builder can return null, and then the row is left out.
  if (QWidget* powered = loadPowered(ctx)) column->addWidget(powered);
  column->addStretch();
}

// The account pages' view after a failed refresh of the user.
void networkErrorPage(TourStop& stop, const QString& error, bool serverError) {
  // A reference into the shared model, not a copy. The error is written before the widget is
  // built, because the widget takes only the context and has to find the error there.
  auto& user = models::PeerLists::of(stop.ctx).user;
  user.networkError = error;
  user.serverError = serverError;
  auto* column = new QVBoxLayout(stop.content);
  column->addWidget(netWorkErrorWidget(stop.ctx));
}

// Builds the controls page and raises a box over it. The type string chooses the kind of box, so
// most message-box stops differ only in their texts; options add timeouts and callbacks where a
// kind uses them. Without a link an empty string is passed on.
void message(TourStop& stop, const QString& type, const QString& title, const QString& text,
             const QString& link = {}, MsgBoxOptions options = {}) {
  controlsPage(stop);
  msgBox(stop.ctx, stop.ctx.dialogManager(), kSession, type, title, text, link, std::move(options));
}

}  // namespace

void addGalleryStops(Tour& tour) {
  // The page builders already have the signature of a stop, so they are passed directly without a
  // lambda.
  tour.add(QStringLiteral("gallery"), QStringLiteral("controls"), kSize, controlsPage);
  tour.add(QStringLiteral("gallery"), QStringLiteral("controls-more"), kSize, moreControlsPage);
  tour.add(QStringLiteral("gallery"), QStringLiteral("dialog-rename"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    renameDialog(stop.ctx, QStringLiteral("Office computer"), [](QString) {});
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("dialog-delete"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    // The confirm action is a coroutine that finishes at once, so confirming deletes nothing.
    deleteConfirmDialog(
        stop.ctx, []() -> QCoro::Task<> { co_return; }, QStringLiteral("Delete 3 peers?"));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("dialog-confirm"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    CommonConfirmDialog(stop.ctx, stop.ctx.dialogManager(),
                        QStringLiteral("Do you want to remove this device from the address book?"), [] {});
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("dialog-password"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    WindowContext& ctx = stop.ctx;
    // This dialog is put together by hand, not through message(), because the error text belongs
    // inside the password widget. The body has no parent here and is handed to msgBoxCommon.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // The empty arguments keep the defaults for the optional values that come before the error
    // text.
    column->addWidget(new PasswordWidget(ctx, true, {}, {}, QStringLiteral("Wrong password")));
    msgBoxCommon(ctx, ctx.dialogManager(), QStringLiteral("Password Required"), body,
                 {dialogButton(ctx, QStringLiteral("Cancel"), [] {}, {{}, true}),
                  dialogButton(ctx, QStringLiteral("OK"), [] {})});
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("loading"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    stop.ctx.dialogManager().showLoading(QStringLiteral("Connecting..."));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-error"), kSize, [](TourStop& stop) {
    MsgBoxOptions options;
    // The handler does nothing, so reconnecting from the box, whether by a press or after the
    // timeout, starts no connection.
    options.reconnect = [](OverlayDialogManager&, QUuid, bool) {};
    options.reconnectTimeout = 5;
    message(stop, QStringLiteral("error"), QStringLiteral("Connection Error"),
            QStringLiteral("Failed to connect via relay server: timeout"), {}, options);
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-input-password"), kSize, [](TourStop& stop) {
    message(stop, QStringLiteral("input-password"), QStringLiteral("Password Required"),
            QStringLiteral("Please enter the password of the remote computer."));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-wait"), kSize, [](TourStop& stop) {
    message(stop, QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
            QStringLiteral("Waiting for the remote side to accept your connection..."));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-success"), kSize, [](TourStop& stop) {
    message(stop, QStringLiteral("success"), QStringLiteral("Successful"), QStringLiteral("Connected."));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-info-link"), kSize, [](TourStop& stop) {
    MsgBoxOptions options;
    options.submitTimeout = 10;
    // The address appears twice: in the running text with a full stop right after it, and alone as
    // the link argument.
    message(
        stop, QStringLiteral("custom-info"), QStringLiteral("Update"),
        QStringLiteral("A new version is ready: see https://example.invalid/notes. It installs on restart."),
        QStringLiteral("https://example.invalid/notes"), options);
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("msgbox-elevated"), kSize, [](TourStop& stop) {
    message(stop, QStringLiteral("on-uac"), QStringLiteral("Prompt"),
            QStringLiteral("The remote side is waiting for an administrator to approve."));
  });
  tour.add(QStringLiteral("gallery"), QStringLiteral("menu"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    // Drawn in the page, where the shot sees it, at the place a popup would open.
    static bool toolbar = true;
    // Built ahead of the list because its enabled property has to be set on the object. The other
    // entries leave that property at its default.
    auto disabled = std::make_shared<MenuEntryButton>(QStringLiteral("Transfer file"), [] {});
    disabled->enabled = std::make_shared<QProperty<bool>>(false);
    // The list holds base-class pointers, so buttons, dividers and switches can be mixed; the menu
    // gets them in this order.
    std::vector<std::shared_ptr<MenuEntryBase>> entries{
        std::make_shared<MenuEntryButton>(QStringLiteral("Connect"), [] {}),
        std::make_shared<MenuEntryButton>(QStringLiteral("Rename"), [] {}),
        disabled,
        std::make_shared<MenuEntryDivider>(),
        std::make_shared<MenuEntrySwitchSync>(QStringLiteral("Show toolbar"), toolbar,
                                              [](bool v) -> QCoro::Task<> {
                                                // The lambda can write the static without capturing
                                                // it, and the variable is still there when the
                                                // switch is used after this callback has returned. A
                                                // changed value carries over to the next menu built
                                                // here. The second switch has no such variable and
                                                // always starts off.
                                                toolbar = v;
                                                co_return;
                                              }),
        std::make_shared<MenuEntrySwitchSync>(QStringLiteral("Lock after session"), false,
                                              [](bool) -> QCoro::Task<> { co_return; }),
    };
    auto* menu = new PopupMenu(stop.ctx, entries, kPageMenu, stop.content);
    // The size has to be settled first, since placeMenu works from menu->size().
    menu->adjustSize();
    // The anchor has no width or height, so it acts as a single point, as a pointer position
    // would. The content's rectangle is passed as the area the menu has to fit.
    menu->move(placeMenu(QRect(560, 120, 0, 0), menu->size(), stop.content->rect()));
    menu->show();
    menu->raise();
  });
  // The flag tells the two error pages apart: false here for a connection that failed, true in the
  // next stop for a message that came from the server.
  tour.add(QStringLiteral("gallery"), QStringLiteral("network-error"), kSize,
           [](TourStop& stop) { networkErrorPage(stop, QStringLiteral("Connection refused"), false); });
  tour.add(QStringLiteral("gallery"), QStringLiteral("network-error-server"), kSize,
           [](TourStop& stop) { networkErrorPage(stop, QStringLiteral("Your account is disabled."), true); });
  tour.add(QStringLiteral("gallery"), QStringLiteral("toast"), kSize, [](TourStop& stop) {
    controlsPage(stop);
    showToast(stop.ctx, QStringLiteral("Copied"));
  });
}

}  // namespace app::tour
