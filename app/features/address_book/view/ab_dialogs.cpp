/*
 * Builds the dialogs that change an address book: adding an ID, tags or existing peers, and
 * editing a peer's tags, note or shared password. A public function hands the dialog manager a
 * builder; the builder lays out the body, wraps it with frame() and returns the dialog. Its OK
 * closure reads the fields and starts a task in the window's scope that calls the address-book
 * model or the caller's submit function. Add ID, the tag and note editors and the password dialog
 * close when that task is done, while adding tags or peers closes at once. Widgets belong to the
 * dialog, so code that may run later checks a QPointer or reports through the close callback.
 */
#include "features/address_book/view/ab_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "core/window_context.h"
#include "features/address_book/log.h"
#include "features/address_book/view/address_book_tag.h"
#include "features/address_book/view/flow_layout.h"
#include "features/address_book/view/tr.h"
#include "kit/formatter/id_formatter.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/toast.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/id_field.h"
#include "kit/widgets/overlay.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::address_book {

using common::CustomAlertDialog;
using common::OverlayDialogManager;
using models::PeerLists;

namespace {

// A range of 0 to 0 turns the bar into a busy indicator without a percentage. It starts hidden,
// and the OK handlers show it when work begins.
QProgressBar* thinProgress() {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("dialogProgress"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(2);
  bar->hide();
  return bar;
}

QLabel* title(WindowContext& ctx, const char* key) {
  auto* label = new QLabel(tx(ctx, key));
  label->setObjectName(QStringLiteral("dialogTitle"));
  return label;
}

// A dialog of Cancel (outlined) and OK.
CustomAlertDialog* frame(WindowContext& ctx, const char* titleKey, QWidget* content, std::function<void()> ok,
                         std::function<void()> cancel, std::vector<QWidget*> more = {}) {
  CustomAlertDialog::Options o;
  o.title = title(ctx, titleKey);
  o.content = content;
  o.actions.push_back(common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QString(), true}));
  // Extra buttons go between Cancel and OK; the password dialog puts Remove there.
  for (QWidget* w : more) o.actions.push_back(w);
  o.actions.push_back(common::dialogButton(ctx, QStringLiteral("OK"), ok));
  // The button and the keyboard share one closure, so a check made in it holds for both ways of
  // submitting.
  o.onSubmit = ok;
  o.onCancel = cancel;
  return new CustomAlertDialog(ctx, std::move(o));
}

// Chips of `tags` toggling membership in `chosen`; rebuilt on each toggle.
QWidget* tagChoices(WindowContext& ctx, QStringList tags, std::shared_ptr<QStringList> chosen) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("tagChoices"));
  auto* flow = new FlowLayout(box);
  // Held by a shared pointer because the function has to be called again from the chips it
  // creates. The connection to the box's destroyed signal is its lasting owner; the function
  // itself and the chips hold only a weak pointer, since a strong one would form a cycle that is
  // never freed.
  auto rebuild = std::make_shared<std::function<void()>>();
  QPointer<QWidget> guard(box);
  *rebuild = [&ctx, tags, chosen, flow, guard, weak = std::weak_ptr(rebuild)] {
    // A rebuild queued by a click can run after the dialog has closed, when the layout is gone
    // too.
    if (!guard) return;
    while (QLayoutItem* item = flow->takeAt(0)) {
      // takeAt() only hands over the layout item. Its widget stays a child of the box and has to
      // be deleted on its own.
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    for (const QString& tag : tags) {
      auto* chip = new AddressBookTag(
          ctx, tag, *chosen,
          [tag, chosen, weak] {
            // Works on the list shared with the dialog's OK closure. With {a} chosen, a click on b
            // gives {a, b}, and a click on a then gives {b}, so the order is that of the clicks.
            if (chosen->contains(tag))
              chosen->removeAll(tag);
            else
              chosen->append(tag);
            // Put off to the next turn of the event loop, because rebuilding deletes the very chip
            // whose handler is running. The timer's strong pointer keeps the function alive until
            // then.
            if (auto again = weak.lock()) QTimer::singleShot(0, [again] { (*again)(); });
          },
          false, guard);
      flow->addWidget(chip);
    }
  };
  // Kept as long as the box lives.
  QObject::connect(box, &QObject::destroyed, [rebuild]() mutable { rebuild.reset(); });
  (*rebuild)();
  return box;
}

// A multi-line field in the look of the dialog's one-line fields.
QPlainTextEdit* textBox(WindowContext& ctx, const QString& text = {}) {
  auto* box = new QPlainTextEdit(text);
  const auto& t = ctx.theme().tokens();
  // The fill is written with its alpha, as #AARRGGBB, so a translucent theme colour stays
  // translucent. The colours are fixed when the box is built.
  box->setStyleSheet(
      QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:none;border-radius:%3px;padding:4px;}")
          .arg(t.textFieldFill.name(QColor::HexArgb), t.onSurface.name())
          .arg(t.fieldRadius));
  return box;
}

// Places label and field side by side, the field taking the spare width. In portrait only the
// field is laid out, so it has to explain itself by a placeholder or its content.
QWidget* row(WindowContext& ctx, QWidget* label, QWidget* field, bool portrait) {
  auto* r = new QWidget;
  auto* h = new QHBoxLayout(r);
  h->setContentsMargins(0, 0, 0, portrait ? 0 : 8);
  if (!portrait) {
    label->setMinimumWidth(100);
    h->addWidget(label);
    h->addSpacing(10);
  } else {
    label->hide();
  }
  field->setMinimumWidth(200);
  h->addWidget(field, 1);
  (void)ctx;
  return r;
}

}  // namespace

// A run of separators counts as one, and empty parts are dropped: ",a; b" gives a and b, and blank
// text gives an empty list. Repeated names are kept, so "a a" gives two entries.
QStringList splitTags(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

// Opens nothing when the current book is full. Whether the book is shared, its tags and the
// orientation are read once here, so the form keeps its shape while it is open. The ID check and
// the add itself ask the model again on submit.
void addIdToCurrentAb(WindowContext& ctx) {
  auto& ab = PeerLists::of(ctx).ab;
  if (ab.isCurrentAbFull()) return;
  const bool shared = !ab.current().isPersonal();
  const QStringList tags = ab.currentTags();
  const bool portrait = ctx.stateGlobal().isPortrait.value();
  (void)ctx.dialogManager().show(
      [&ctx, shared, tags, portrait](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto label = [&](const QString& text) {
          auto* l = new QLabel(text);
          // Keeps a translation that contains markup characters from being drawn as rich text.
          l->setTextFormat(Qt::PlainText);
          return l;
        };
        // Left as rich text, unlike the other labels, for the red asterisk that marks the required
        // field.
        auto* idLabel = new QLabel(QStringLiteral("<span style='color:red'>*</span> ID"));
        auto* id = new desktop::widgets::IDTextField;
        id->setObjectName(QStringLiteral("abId"));
        // A portrait row shows no label, so the placeholder names the field.
        if (portrait) id->setPlaceholderText(tx(ctx, "ID"));
        auto* idError = new QLabel;
        idError->setObjectName(QStringLiteral("abIdError"));
        idError->setTextFormat(Qt::PlainText);
        idError->setWordWrap(true);
        idError->setStyleSheet(QStringLiteral("color:%1").arg(ctx.theme().tokens().error.name()));
        idError->hide();
        // Field and error share one column, which puts the message under the field and not under
        // the label.
        auto* idBox = new QWidget;
        auto* idColumn = new QVBoxLayout(idBox);
        idColumn->setContentsMargins(0, 0, 0, 0);
        idColumn->addWidget(id);
        idColumn->addWidget(idError);
        column->addWidget(row(ctx, idLabel, idBox, portrait));
        auto* alias = new QLineEdit;
        alias->setObjectName(QStringLiteral("abAlias"));
        if (portrait) alias->setPlaceholderText(tx(ctx, "Alias"));
        column->addWidget(row(ctx, label(tx(ctx, "Alias")), alias, portrait));
        // Stays null for the personal book; the OK handler then sends an empty password.
        QLineEdit* password = nullptr;
        if (shared) {
          password = new QLineEdit;
          password->setObjectName(QStringLiteral("abPassword"));
          password->setEchoMode(QLineEdit::Password);
          auto* eye = password->addAction(
              common::icon(QStringLiteral("visibility_off"), ctx.theme().tokens().primary, 18),
              QLineEdit::TrailingPosition);
          QPointer<QLineEdit> p(password);
          QObject::connect(eye, &QAction::triggered, password, [&ctx, p, eye] {
            // This is the state after the click: a field that is masked now becomes readable, and
            // the icon is chosen to match.
            const bool visible = p->echoMode() == QLineEdit::Password;
            p->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
            eye->setIcon(
                common::icon(visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                             ctx.theme().tokens().primary, 18));
          });
          column->addWidget(row(ctx, label(tx(ctx, "Password")), password, portrait));
        }
        auto* note = textBox(ctx);
        note->setObjectName(QStringLiteral("abNote"));
        note->setMaximumHeight(72);
        auto* counter = new QLabel(QStringLiteral("0/300"));
        // Cuts the note to 300 characters, so pasting 310 keeps the first 300. setPlainText()
        // emits this signal again, but the nested call finds 300 and only updates the counter. It
        // also moves the cursor to the start, which is why the cursor is sent back to the end.
        QObject::connect(note, &QPlainTextEdit::textChanged, counter, [note, counter] {
          if (note->toPlainText().size() > 300) {
            QString text = note->toPlainText().left(300);
            note->setPlainText(text);
            note->moveCursor(QTextCursor::End);
          }
          counter->setText(QStringLiteral("%1/300").arg(note->toPlainText().size()));
        });
        auto* noteBox = new QWidget;
        auto* noteColumn = new QVBoxLayout(noteBox);
        noteColumn->setContentsMargins(0, 0, 0, 0);
        noteColumn->addWidget(note);
        noteColumn->addWidget(counter, 0, Qt::AlignRight);
        column->addWidget(row(ctx, label(tx(ctx, "Note")), noteBox, portrait));
        // Shared by the tag chips, which change it, and the OK handler, which copies it on submit.
        // It stays empty if the book has no tags.
        auto chosen = std::make_shared<QStringList>();
        if (!tags.isEmpty()) {
          column->addSpacing(8);
          column->addWidget(label(tx(ctx, "Tags")));
          column->addSpacing(4);
          column->addWidget(tagChoices(ctx, tags, chosen));
        }
        column->addSpacing(4);
        if (shared) {
          auto* warning = new QWidget;
          auto* h = new QHBoxLayout(warning);
          h->setContentsMargins(0, 10, 0, 10);
          auto* icon = new QLabel;
          icon->setPixmap(common::iconPixmap(QStringLiteral("info"), QColor(0xFF, 0xBF, 0x00), 16));
          h->addWidget(icon);
          auto* tip = label(tx(ctx, "share_warning_tip"));
          tip->setObjectName(QStringLiteral("shareWarning"));
          tip->setWordWrap(true);
          h->addWidget(tip, 1);
          column->addWidget(warning);
        }
        auto* progress = thinProgress();
        column->addWidget(progress);

        // The answer may arrive after the user has cancelled, when the error label and the
        // progress bar no longer exist.
        QPointer<QWidget> guard(body);
        // Ends an attempt but leaves the dialog open. Hiding the bar also lets the form be
        // submitted again, because the OK handler takes a visible bar to mean that a request is
        // running.
        auto fail = [guard, idError, progress](const QString& text) {
          if (!guard) return;
          progress->hide();
          idError->setText(text);
          idError->setVisible(!text.isEmpty());
        };
        auto ok = [&ctx, guard, id, alias, password, note, chosen, progress, idError, fail, close] {
          // The visible bar doubles as the busy flag, so a second Return during a request doesn't
          // send the ID twice.
          if (!guard || progress->isVisible()) return;
          progress->show();
          idError->hide();
          // IDs are typed and shown in groups; "123 456 789" has to become "123456789" before it
          // is compared or sent.
          const QString peerId = common::trimID(id->text());
          // Nothing to add counts as a cancel and not as an error.
          if (peerId.isEmpty()) {
            close(std::nullopt);
            return;
          }
          auto& model = PeerLists::of(ctx).ab;
          // Checked locally first, so a known ID is refused without a request.
          if (model.idContainByCurrent(peerId)) {
            fail(tx(ctx, "ID already exists"));
            return;
          }
          const QString pw = password ? password->text() : QString();
          // The outer closure refers to locals of this handler, so it has to be run before the
          // handler returns; only the task it creates may live longer.
          ctx.scope().start(
              [&] {
                // The coroutine lambda captures nothing and takes its data as parameters.
                // Parameters are kept in the coroutine frame, whereas captures would go with the
                // lambda object at the first suspension. Only the window context is passed by
                // reference and has to outlive the task.
                return [](WindowContext& c, QString i, QString a, QString p, QStringList t, QString n,
                          std::function<void(QString)> failed,
                          OverlayDialogManager::Close done) -> QCoro::Task<> {
                  const std::optional<QString> error =
                      co_await PeerLists::of(c).ab.addIdToCurrent(i, a, p, t, n);
                  // A returned text is the reason for failure and keeps the form open with its
                  // input; no value means success and closes it.
                  if (error)
                    failed(*error);
                  else
                    done(std::nullopt);
                }(ctx, peerId, alias->text().trimmed(), pw, *chosen, note->toPlainText(), fail, close);
              },
              "Address book", "add ID");
        };
        auto* dialog = frame(ctx, "Add ID", body, ok, [close] { close(std::nullopt); });
        dialog->setObjectName(QStringLiteral("addIdDialog"));
        // Put off until the builder has returned, since the field isn't part of a shown dialog
        // yet. With the field as context, the timer does nothing if the field is deleted first.
        QTimer::singleShot(0, id, [id] { id->setFocus(); });
        return dialog;
      },
      {.tag = QStringLiteral("add-id")});
}

// Checks every name before anything is sent, then starts the request and closes without waiting
// for the answer.
void abAddTag(WindowContext& ctx) {
  (void)ctx.dialogManager().show(
      [&ctx](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* tip = new QLabel(tx(ctx, "whitelist_sep"));
        tip->setWordWrap(true);
        column->addWidget(tip);
        column->addSpacing(8);
        auto* field = textBox(ctx);
        field->setObjectName(QStringLiteral("abTagField"));
        field->setMaximumHeight(90);
        column->addWidget(field);
        column->addSpacing(4);
        auto* progress = thinProgress();
        column->addWidget(progress);
        QPointer<QPlainTextEdit> guard(field);
        auto ok = [&ctx, guard, progress, close] {
          // The guarded field stands for the whole dialog: once it is gone, so are the bar and the
          // other widgets.
          if (!guard) return;
          progress->show();
          const QString text = guard->toPlainText().trimmed();
          if (text.isEmpty()) {
            close(std::nullopt);
            return;
          }
          const QStringList tags = splitTags(text);
          // The reserved name is refused both as its fixed key and as it reads in the window's
          // language.
          const QString translated = common::translate(ctx, models::kUntagged);
          // A single reserved name stops the whole submission: "x Untagged" adds neither, so the
          // user corrects one list and not a half-added one.
          for (const QString& tag : tags) {
            if (tag == models::kUntagged || tag == translated) {
              common::showToast(ctx, QStringLiteral("Tag name cannot be \"") + tag + u'"');
              // The dialog stays open with the text as typed.
              progress->hide();
              return;
            }
          }
          ctx.scope().start([&] { return PeerLists::of(ctx).ab.addTags(tags); }, "Address book", "add tags");
          close(std::nullopt);
        };
        auto* dialog = frame(ctx, "Add Tag", body, ok, [close] { close(std::nullopt); });
        dialog->setObjectName(QStringLiteral("addTagDialog"));
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        return dialog;
      },
      {.tag = QStringLiteral("add-tag")});
}

// Adds the peers to a book, asking which one if there is a choice to make. The result is reported
// by a toast, as no dialog has to be open by then.
void addPeersToAbDialog(WindowContext& ctx, std::vector<models::Peer> peers) {
  auto& ab = PeerLists::of(ctx).ab;
  // Shared by the direct path and the dialog. It takes its own copy of the peers and turns them
  // into JSON before the task starts, so later changes to the peer list don't affect what is sent.
  auto add = [&ctx](std::vector<models::Peer> list, QString name) {
    std::vector<QJsonObject> maps;
    for (const models::Peer& p : list) maps.push_back(p.toCustomJson(true));
    ctx.scope().start(
        [&] {
          return [](WindowContext& c, std::vector<QJsonObject> m, QString n) -> QCoro::Task<> {
            const std::optional<QString> error = co_await PeerLists::of(c).ab.addPeersTo(std::move(m), n);
            // Shows the model's error text if there is one, otherwise the success message.
            common::showToast(c, error ? *error : common::translate(c, QStringLiteral("Successful")));
          }(ctx, std::move(maps), name);
        },
        "Address book", "add peers");
  };
  // The one case that skips the question: exactly two book names with the personal book current.
  // The peers go straight to the current book.
  if (ab.bookNames().size() == 2 && ab.current().isPersonal()) {
    add(std::move(peers), ab.currentName.value());
    return;
  }
  // Only books the user may write to are offered. While the address-book tab is showing, the
  // current book is left out, so its peers aren't offered to itself.
  QStringList names = ab.addressBooksCanWrite();
  if (PeerLists::of(ctx).tabs.currentTab() == int(models::PeerTabIndex::ab))
    names.removeAll(ab.currentName.value());
  // The filters above can leave nothing; a dialog with an empty choice would have no book to add
  // to.
  if (names.isEmpty()) {
    qCDebug(lcAddressBook).noquote() << "no address book to add peers to, should not happen";
    return;
  }
  (void)ctx.dialogManager().show(
      [&ctx, names, peers, add](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* choice = new QComboBox;
        choice->setObjectName(QStringLiteral("abChoice"));
        // The list shows the translated name but keeps the raw one as item data. The OK handler
        // reads the data, because the model knows books by their raw names.
        for (const QString& n : names) choice->addItem(PeerLists::of(ctx).ab.translatedName(n), n);
        auto ok = [choice, peers, add, close] {
          add(peers, choice->currentData().toString());
          close(std::nullopt);
        };
        auto* dialog = frame(ctx, "Add to address book", choice, ok, [close] { close(std::nullopt); });
        dialog->setObjectName(QStringLiteral("addToAbDialog"));
        return dialog;
      },
      {.tag = QStringLiteral("add-to-ab")});
}

// Lets the user pick from the current book's tags and passes the result to the caller's submit
// function, so the dialog needn't know which peers are being edited.
void editAbTagDialog(WindowContext& ctx, QStringList initial,
                     std::function<QCoro::Task<void>(QStringList)> submit) {
  const QStringList tags = PeerLists::of(ctx).ab.currentTags();
  (void)ctx.dialogManager().show(
      [&ctx, tags, initial, submit](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        // Starts with the caller's tags, including those the current book doesn't list. Such a tag
        // has no chip, so it stays in the result: with book tags a and b and initial tags a and x,
        // switching a off submits just x.
        auto chosen = std::make_shared<QStringList>(initial);
        column->addWidget(tagChoices(ctx, tags, chosen));
        auto* progress = thinProgress();
        column->addWidget(progress);
        auto ok = [&ctx, chosen, submit, progress, close] {
          progress->show();
          ctx.scope().start(
              [&] {
                // The submit function is passed by value so that the object, with whatever it
                // captured, stays alive in this coroutine's frame while its own task is awaited.
                return [](std::function<QCoro::Task<void>(QStringList)> s, QStringList t,
                          OverlayDialogManager::Close done) -> QCoro::Task<> {
                  co_await s(t);
                  done(std::nullopt);
                }(submit, *chosen, close);
              },
              "Address book", "edit tags");
        };
        auto* dialog = frame(ctx, "Edit Tag", body, ok, [close] { close(std::nullopt); });
        dialog->setObjectName(QStringLiteral("editTagDialog"));
        return dialog;
      },
      {.tag = QStringLiteral("edit-tag")});
}

// Starts from the note the peer has now, or from an empty one if the current book has no such ID.
void editAbPeerNoteDialog(WindowContext& ctx, QString id) {
  const auto peer = PeerLists::of(ctx).ab.find(id);
  const QString current = peer ? peer->note : QString();
  (void)ctx.dialogManager().show(
      [&ctx, id, current](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(tx(ctx, "Note")));
        auto* field = textBox(ctx, current);
        field->setObjectName(QStringLiteral("noteField"));
        field->setMaximumHeight(72);
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
          // The early return also ends the nested call: setPlainText() below emits the signal
          // again, this time with exactly 300 characters.
          if (field->toPlainText().size() <= 300) return;
          field->setPlainText(field->toPlainText().left(300));
          field->moveCursor(QTextCursor::End);
        });
        column->addWidget(field);
        auto* progress = thinProgress();
        column->addWidget(progress);
        auto ok = [&ctx, id, field, progress, close] {
          progress->show();
          ctx.scope().start(
              [&] {
                return [](WindowContext& c, QString i, QString n,
                          OverlayDialogManager::Close done) -> QCoro::Task<> {
                  // Closing waits for the change to finish, so the busy bar stays up for that
                  // long.
                  co_await PeerLists::of(c).ab.changeNote(i, n);
                  done(std::nullopt);
                }(ctx, id, field->toPlainText(), close);
              },
              "Address book", "edit note");
        };
        auto* dialog = frame(ctx, "Edit note", body, ok, [close] { close(std::nullopt); });
        dialog->setObjectName(QStringLiteral("editNoteDialog"));
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        return dialog;
      },
      {.tag = QStringLiteral("edit-note")});
}

// Sets, changes or removes the password stored for one peer of the named book. Title and buttons
// follow the peer as it was when passed in.
void setSharedAbPasswordDialog(WindowContext& ctx, QString bookName, models::Peer peer) {
  // A book that can't be found counts as shared, so in doubt the sharing warning is shown.
  const bool shared =
      !PeerLists::of(ctx).ab.book(bookName) || !PeerLists::of(ctx).ab.book(bookName)->isPersonal();
  (void)ctx.dialogManager().show(
      [&ctx, bookName, peer, shared](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* field = new common::PasswordWidget(ctx);
        field->setObjectName(QStringLiteral("sharedPassword"));
        column->addWidget(field);
        if (shared) {
          auto* tip = new QLabel(tx(ctx, "share_warning_tip"));
          tip->setWordWrap(true);
          column->addWidget(tip);
        }
        auto* progress = thinProgress();
        column->addWidget(progress);
        // The single way to the model for both buttons: OK passes the typed text and Remove an
        // empty string, which clears the password.
        auto set = [&ctx, bookName, id = peer.id, progress, close](QString password) {
          progress->show();
          ctx.scope().start(
              [&] {
                return [](WindowContext& c, QString b, QString i, QString p,
                          OverlayDialogManager::Close done) -> QCoro::Task<> {
                  const bool ok = co_await PeerLists::of(c).ab.changeSharedPassword(b, i, p);
                  // The success message appears only if the model reports success, but the dialog
                  // closes in both cases.
                  if (ok) common::showToast(c, common::translate(c, QStringLiteral("Successful")));
                  done(std::nullopt);
                }(ctx, bookName, id, password, close);
              },
              "Address book", "shared password");
        };
        QPointer<common::PasswordWidget> guard(field);
        // With an empty field OK does nothing and the dialog stays open. Otherwise a stray Return
        // would clear a stored password, which is left to the Remove button.
        auto ok = [guard, set] {
          if (guard && !guard->field()->text().isEmpty()) set(guard->field()->text());
        };
        std::vector<QWidget*> more;
        // Remove is offered only if there is a password to remove; the same test picks the title
        // below.
        if (!peer.password.isEmpty()) {
          auto* remove = common::dialogButton(ctx, QStringLiteral("Remove"), [set] { set(QString()); });
          remove->setObjectName(QStringLiteral("removePassword"));
          remove->setStyleSheet(QStringLiteral("background:%1;").arg(ctx.theme().tokens().error.name()));
          more.push_back(remove);
        }
        auto* dialog = frame(
            ctx, peer.password.isEmpty() ? "Set shared password" : "Change Password", body, ok,
            [close] { close(std::nullopt); }, more);
        dialog->setObjectName(QStringLiteral("sharedPasswordDialog"));
        return dialog;
      },
      {.tag = QStringLiteral("shared-password")});
}

}  // namespace app::address_book
