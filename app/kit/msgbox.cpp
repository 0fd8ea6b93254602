/*
 * Builds the message boxes of a session window and the error banner of its pages. The message
 * type, a plain string, decides the icon, the colour, the buttons and what OK does, partly by
 * exact match and partly by substring, so a new type name can pick up behaviour from the words in
 * it. msgBox closes the open boxes, then shows either the insecure-connection question or an
 * ordinary box through the overlay manager. Texts are translated first and then searched for web
 * addresses, which become links. The banner instead follows two properties for as long as it
 * exists.
 */
#include "kit/msgbox.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/log.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::common {

namespace {

// Works on a copy of the widget's font, so family and weight stay as they are.
void setPixelSize(QWidget* w, int px) {
  QFont f = w->font();
  f.setPixelSize(px);
  w->setFont(f);
}

void openLink(const QString& address) {
  QDesktopServices::openUrl(QUrl(linkTarget(address)));
}

// The box asking whether to go on over a connection that is not secure.
QWidget* insecureBox(WindowContext& ctx, OverlayDialogManager& manager, QUuid sessionId, QWidget* content) {
  // The task is started and its handle dropped, so the box closes without waiting for the core's
  // answer. The context and id are passed as parameters because the coroutine's frame keeps those,
  // while captures would go with the temporary lambda.
  auto proceed = [&ctx, &manager, sessionId] {
    (void)[](WindowContext & c, QUuid id)->QCoro::Task<> {
      // Nobody awaits this task, so a failure has to be caught and logged here.
      try {
        co_await c.bind().sessionSetCommon(id, QStringLiteral("continue-insecure-connection"),
                                           QStringLiteral("Y"));
      } catch (const std::exception& e) {
        qCDebug(lcKit).noquote() << "[msgBox] continue-insecure-connection:" << e.what();
      }
    }
    (ctx, sessionId);
    manager.dismissAll();
  };
  // Unlike proceed, this waits for the answer to be sent before it closes the box and the
  // connection. The order matters: the refusal goes out while the session still exists. A failed
  // call is logged and the closing still happens.
  auto disconnect = [&ctx, &manager, sessionId] {
    (void)[](WindowContext & c, OverlayDialogManager & m, QUuid id)->QCoro::Task<> {
      try {
        co_await c.bind().sessionSetCommon(id, QStringLiteral("continue-insecure-connection"),
                                           QStringLiteral("N"));
      } catch (const std::exception& e) {
        qCDebug(lcKit).noquote() << "[msgBox] continue-insecure-connection:" << e.what();
      }
      m.dismissAll();
      closeConnection(c);
    }
    (ctx, manager, sessionId);
  };
  CustomAlertDialog::Options o;
  o.content = content;
  o.actions = {dialogButton(ctx, QStringLiteral("Continue"), proceed, {{}, true}),
               dialogButton(ctx, QStringLiteral("Disconnect"), disconnect)};
  // Submitting and cancelling both disconnect, so going on takes a press of Continue itself.
  o.onSubmit = disconnect;
  o.onCancel = disconnect;
  return new CustomAlertDialog(ctx, std::move(o));
}

// Follows the error and the loading flag for as long as the banner lives.
class BannerBinding : public QObject {
 public:
  BannerBinding(QObject* banner, const std::function<void()>& refresh, QProperty<QString>& error,
                QProperty<bool>& loading)
      : QObject(banner), m_error(error.addNotifier(refresh)), m_loading(loading.addNotifier(refresh)) {}

 private:
  // A notifier unregisters when it is destroyed. This object is a child of the banner, so the
  // callbacks stop with the widgets they update.
  QPropertyNotifier m_error, m_loading;
};

}  // namespace

// The closer comes from the window's container; in a window that has none the call does nothing
// but log. An absent peerId is handed on as it is.
void closeConnection(WindowContext& ctx, const std::optional<QString>& peerId) {
  if (auto* closer = ctx.container().find<ConnectionCloser>()) {
    closer->closeConnection(peerId);
    return;
  }
  qCDebug(lcKit).noquote() << "[closeConnection] No tab controller in this window";
}

QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link) {
  return QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(u'-');
}

// The tests run in sequence and a later match replaces an earlier one: a type containing both
// "error" and "info" ends with the info icon. Reordering them changes such types.
std::optional<QString> msgboxIcon(const QString& type) {
  std::optional<QString> icon;
  if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
    icon = QStringLiteral("cancel");
  if (type.contains(QLatin1String("success"))) icon = QStringLiteral("check_circle");
  if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook"))
    icon = QStringLiteral("hourglass_empty");
  if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated"))
    icon = QStringLiteral("admin_panel_settings");
  if (type.contains(QLatin1String("info"))) icon = QStringLiteral("info");
  return icon;
}

// Here the first match wins, so "success" must be tested before "error" to agree with msgboxIcon,
// where success replaces error.
QColor msgboxColor(const QString& type) {
  if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
    return QColor(0xAD, 0x44, 0x8E);
  if (type.contains(QLatin1String("success"))) return QColor(0x32, 0xBE, 0xA6);
  if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
    return QColor(0xE0, 0x4F, 0x5F);
  return QColor(0x2C, 0x8C, 0xFF);
}

QString translateMsgboxText(WindowContext& ctx, const QString& text) {
  const QString separator = QStringLiteral(": ");
  // Each part is looked up by itself: "Failed to open: Timeout" becomes the translations of
  // "Failed to open" and "Timeout", joined by the same separator.
  if (text.startsWith(QLatin1String("Failed")) && text.indexOf(separator) > 0) {
    QStringList pieces = text.split(separator);
    for (QString& piece : pieces) piece = translate(ctx, piece);
    return pieces.join(separator);
  }
  const QStringList words = text.split(u' ');
  // A leading key such as "some_tip" may be followed by free text. The key and the rest are
  // translated as two entries; the + 1 skips the space between them.
  if (words.size() >= 2 && words[0].endsWith(QLatin1String("_tip"))) {
    return translate(ctx, words[0]) + u' ' + translate(ctx, text.mid(words[0].size() + 1));
  }
  return translate(ctx, text);
}

QString linkTarget(const QString& address) {
  // The whole run of marks at the end goes, so "page?!" becomes "page"; a question mark inside the
  // address stays.
  static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
  QString target = address;
  return target.remove(trailing);
}

QLabel* createDialogContent(const QString& text) {
  static const QRegularExpression addresses(QStringLiteral("(https?://[^\\s]+)"));
  auto* label = new QLabel;
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setPixelSize(label, 15);
  // Text without an address is set as plain text, so characters such as < show as typed instead of
  // being read as markup.
  if (!addresses.match(text).hasMatch()) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
  }
  QString html;
  qsizetype at = 0;
  // `at` is the end of the last address. Each round copies the text before the match and then the
  // link; what follows the last match is added after the loop. All of it is escaped, since the
  // label will read it as HTML.
  for (auto it = addresses.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    html += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
    // Both values go in with one arg call. Chained calls could take a "%2" inside a
    // percent-encoded address for the second placeholder.
    html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3;text-decoration:underline\">%2</a>")
                .arg(m.captured().toHtmlEscaped(), m.captured().toHtmlEscaped());
    at = m.capturedEnd();
  }
  html += text.mid(at).toHtmlEscaped();
  label->setTextFormat(Qt::RichText);
  // Line breaks are replaced after the escaping, or the br tags would be escaped as well. An
  // address holds no white space, so no link is split.
  label->setText(html.replace(u'\n', QStringLiteral("<br>")));
  // The label does not open links by itself; going through openLink removes the sentence
  // punctuation the pattern also matched.
  QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) { openLink(link); });
  return label;
}

QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 12);
  row->setSpacing(0);
  if (const auto name = msgboxIcon(type)) {
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("msgboxIcon"));
    icon->setProperty("iconName", *name);
    icon->setPixmap(iconPixmap(*name, msgboxColor(type), 50));
    icon->setContentsMargins(0, 0, 16, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* heading = new QLabel(translate(ctx, title));
  heading->setObjectName(QStringLiteral("msgboxTitle"));
  heading->setWordWrap(true);
  heading->setContentsMargins(0, 0, 0, 10);
  setPixelSize(heading, 21);
  column->addWidget(heading);
  QLabel* body = createDialogContent(translateMsgboxText(ctx, text));
  body->setObjectName(QStringLiteral("msgboxText"));
  column->addWidget(body);
  row->addLayout(column, 1);
  content->setMinimumWidth(300);
  return content;
}

void msgBox(WindowContext& ctx, OverlayDialogManager& manager, const QUuid& sessionId, const QString& type,
            const QString& title, const QString& text, const QString& link, MsgBoxOptions options) {
  // Open boxes go first, so a new message replaces them instead of stacking.
  manager.dismissAll();
  const QString tag = msgBoxTag(sessionId, type, title, text, link);
  // These types get their own two buttons; `options` is not used for them, and the link counts
  // only towards the tag.
  if (type.contains(QLatin1String("insecure-connection"))) {
    (void)manager.show(
        [&, sessionId](const OverlayDialogManager::Close&) {
          return insecureBox(ctx, manager, sessionId, msgboxContent(ctx, type, title, text));
        },
        {.tag = tag});
    return;
  }
  // A value given in the options wins either way; the type decides only when there is none. The
  // type "re-input-password" gets a Cancel button, while one containing "error" does not.
  const bool hasCancel = options.hasCancel.value_or(!type.contains(QLatin1String("error")) &&
                                                    !type.contains(QLatin1String("nocancel")) &&
                                                    type != QLatin1String("restarting"));
  // "connecting" and "success" must match exactly, "nook" anywhere: "wait-remote-accept-nook" has
  // no OK button but keeps Cancel.
  const bool hasOk = type != QLatin1String("connecting") && type != QLatin1String("success") &&
                     !type.contains(QLatin1String("nook"));
  const bool portForward = ctx.boot().windowDesktopType == DesktopType::portForward;
  // Runs after msgBox has returned, so it copies the type and the callback; the context and the
  // manager are references and must outlive the box.
  auto submit = [&ctx, &manager, type, onSubmit = options.onSubmit, portForward] {
    // Dismissing comes before the callback, so a box that the callback opens stays up.
    manager.dismissAll();
    if (onSubmit) return onSubmit();
    // Without a callback OK ends the connection, except for custom types and in a port-forward
    // window.
    if (!type.contains(QLatin1String("custom")) && !portForward) closeConnection(ctx);
  };
  auto cancel = [&manager] { manager.dismissAll(); };

  (void)manager.show(
      [&, sessionId, options, hasCancel, hasOk, submit,
       cancel](const OverlayDialogManager::Close&) -> QWidget* {
        std::vector<QWidget*> buttons;  // left to right
        if (!link.isEmpty()) {
          buttons.push_back(dialogButton(ctx, QStringLiteral("JumpLink"), [link] {
            if (link.startsWith(QLatin1String("http"))) openLink(link);
          }));
        }
        // The title is compared untranslated, so callers must pass the English key.
        if (options.reconnect && title == QLatin1String("Connection Error") && options.reconnectTimeout) {
          auto* button =
              new CountDownButton(ctx, QStringLiteral("Reconnect"), {}, *options.reconnectTimeout, false);
          QPointer<CountDownButton> ref(button);
          // Connected after construction because the handler needs the button itself. The button
          // is disabled before the callback, so a second press cannot start another reconnect.
          // This handler leaves the box open and passes the manager on.
          QObject::connect(button, &QPushButton::clicked, button, [ref, &manager, sessionId, options] {
            if (ref) ref->setEnabled(false);
            options.reconnect(manager, sessionId, false);
          });
          button->setEnabled(true);
          buttons.push_back(button);
        }
        if (type.contains(QLatin1String("hasclose"))) {
          buttons.push_back(dialogButton(ctx, QStringLiteral("Close"), cancel));
        }
        if (hasCancel) buttons.push_back(dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}));
        if (hasOk) {
          if (options.submitTimeout) {
            buttons.push_back(
                new CountDownButton(ctx, QStringLiteral("OK"), submit, *options.submitTimeout, true));
          } else {
            buttons.push_back(dialogButton(ctx, QStringLiteral("OK"), submit));
          }
        }
        CustomAlertDialog::Options o;
        o.content = msgboxContent(ctx, type, title, text);
        o.actions = std::move(buttons);
        // Each handler is set only along with its button, so a box without OK has no submit action
        // either.
        if (hasOk) o.onSubmit = submit;
        if (hasCancel) o.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(o));
      },
      {.tag = tag});
}

// Unlike msgBox it leaves other open boxes alone and sets no tag. Cancelling closes just this box,
// with no result; the given buttons must do their own closing.
void msgBoxCommon(WindowContext& ctx, OverlayDialogManager& manager, const QString& title, QWidget* content,
                  std::vector<QWidget*> buttons) {
  (void)manager.show([&ctx, title, content, buttons](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* heading = new QLabel(translate(ctx, title));
    heading->setWordWrap(true);
    setPixelSize(heading, 21);
    CustomAlertDialog::Options o;
    o.title = heading;
    o.content = content;
    o.actions = buttons;
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(ctx, std::move(o));
  });
}

// Both properties are held by reference and must outlive the returned widget.
QWidget* buildErrorBanner(WindowContext& ctx, QProperty<QString>& error, QProperty<bool>& loading,
                          std::function<void()> onClose) {
  auto* banner = new QFrame;
  banner->setObjectName(QStringLiteral("errorBanner"));
  const QColor bg = ctx.theme().color().errorBannerBg;
  // The name in the selector matters: QLabel is a QFrame too, so a bare QFrame rule would also
  // paint the labels inside.
  banner->setStyleSheet(QStringLiteral("QFrame#errorBanner{background:rgba(%1,%2,%3,%4);}")
                            .arg(bg.red())
                            .arg(bg.green())
                            .arg(bg.blue())
                            .arg(bg.alpha()));

  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(4, 2, 4, 2);
  auto* info = new QLabel;
  info->setPixmap(iconPixmap(QStringLiteral("info"), QColor(0xF9, 0x51, 0x51), 18));
  row->addWidget(info);
  auto* text = new QLabel;
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  auto* close = new QPushButton;
  close->setProperty("kind", "text");
  close->setIcon(icon(QStringLiteral("close"), ctx.theme().tokens().hintColor, 16));
  // A press hides nothing by itself; the banner goes once the error is emptied or loading is set.
  QObject::connect(close, &QPushButton::clicked, banner, [onClose] {
    if (onClose) onClose();
  });
  row->addWidget(close);
  // The margin below lies outside the coloured row.
  auto* outer = new QWidget;
  auto* box = new QVBoxLayout(outer);
  box->setContentsMargins(0, 0, 0, 14);
  box->addWidget(banner);
  // Visibility is set on the outer widget, so the 14-pixel margin disappears together with the
  // banner.
  auto refresh = [&ctx, outer, text, &error, &loading] {
    const QString shown = translate(ctx, error.value());
    text->setText(shown);
    text->setToolTip(shown);
    outer->setVisible(!loading.value() && !error.value().isEmpty());
  };
  // Notifiers run on later changes only, so the first state has to be set by hand.
  refresh();
  new BannerBinding(outer, refresh, error, loading);
  return outer;
}

}  // namespace app::common
