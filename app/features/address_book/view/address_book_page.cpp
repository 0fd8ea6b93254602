/*
 * Shows the current address book around a peer view supplied by the caller: a login button when
 * signed out, a network error, or else banners, tag panel and peers. The constructor subscribes to
 * the model properties that shape the page, and a change leads through scheduleRebuild to
 * rebuildNow, which deletes the content widget and builds a new one with the build methods. Clicks
 * on books and tags go to the model, whose notifiers bring about the next rebuild. The peer view
 * is kept across rebuilds, so it has to leave the old content before that is deleted.
 */
#include "features/address_book/view/address_book_page.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/address_book/log.h"
#include "features/address_book/view/ab_dialogs.h"
#include "features/address_book/view/address_book_tag.h"
#include "features/address_book/view/flow_layout.h"
#include "features/address_book/view/tr.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/popup_menu.h"
#include "session/account_sign_in.h"
#include "session/network_error_widget.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::address_book {

using models::PeerLists;

namespace {

const QString kCurrentAbName = QStringLiteral("current-ab-name");

// The label has no parent until the caller adds it to a layout. A tooltip duration of -1 lets Qt
// derive the display time from the length of the text.
QLabel* smallIcon(WindowContext& ctx, const QString& name, const QString& tip, const char* objectName) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(objectName));
  label->setPixmap(common::iconPixmap(name, ctx.theme().tokens().hintColor, 12));
  label->setContentsMargins(2, 0, 2, 0);
  label->setToolTip(tip);
  label->setToolTipDuration(-1);
  return label;
}

}  // namespace

// Returns the rows of the book popup: the user's own book first, then an empty string as
// separator, then the others sorted without regard to case. With an empty search, "beta", the own
// book and "Alpha" become own book, "", "Alpha", "beta". When the search rules out the own book,
// the separator goes with it.
QStringList AddressBookPage::selectorEntries(const QStringList& names, const QString& search) {
  QStringList others;
  bool mine = false;
  for (const QString& n : names) {
    if (n == models::kMyAddressBook)
      mine = true;
    else
      others << n;
  }
  // A stable sort keeps names that differ only in case, such as "Team" and "team", in the order
  // the model gave them.
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  QStringList entries;
  const QString wanted = search.toLower();
  // Every string contains the empty string, so an empty search keeps all names.
  auto keep = [&](const QString& n) { return n.toLower().contains(wanted); };
  if (mine && keep(models::kMyAddressBook)) {
    entries << models::kMyAddressBook;
    if (names.size() > 1) entries << QString();
  }
  for (const QString& n : others)
    if (keep(n)) entries << n;
  return entries;
}

AddressBookPage::AddressBookPage(WindowContext& ctx, QWidget* peersView, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_peersView(peersView), m_root(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("addressBookPage"));
  m_root->setContentsMargins(0, 0, 0, 0);
  // The view may be null. Otherwise it becomes a hidden child of the page until rebuildNow places
  // it in the content.
  if (m_peersView) {
    m_peersView->setParent(this);
    m_peersView->hide();
  }
  auto& lists = PeerLists::of(ctx);
  auto& ab = lists.ab;
  // The notifier handle must be stored: a Qt property notifier unsubscribes when its handle is
  // destroyed, so dropping the result would end the subscription at once.
  auto watch = [this](auto& property) {
    m_watch.push_back(property.addNotifier([this] { scheduleRebuild(); }));
  };
  // A model value that rebuildNow or a build method reads needs an entry here to refresh the page
  // by itself. The pull and push errors are not listed because they are handed to the banner
  // builder as properties.
  watch(lists.user.userName);
  watch(lists.user.networkError);
  watch(ab.currentName);
  watch(ab.booksRevision);
  watch(ab.currentAbTags);
  watch(ab.selectedTags);
  watch(ab.tagSortOn);
  watch(ab.legacyServer);
  watch(ab.currentAbLoading);
  watch(ab.currentAbEmpty);
  watch(lists.hideAbTagsPanel);
  watch(ctx.stateGlobal().isPortrait);
  rebuildNow();
}

AddressBookPage::~AddressBookPage() = default;

// Merges a burst of changes into one rebuild: if a book switch changes the name, the tags and the
// selection, the first notifier starts the timer and the other two return early. The delay also
// lets a click handler finish before the widget it belongs to is deleted.
void AddressBookPage::scheduleRebuild() {
  if (m_rebuildDue) return;
  m_rebuildDue = true;
  m_scope.singleShot(std::chrono::milliseconds(0), [this] { rebuildNow(); });
}

void AddressBookPage::rebuildNow() {
  // Cleared before building, so that a change arriving during the build can schedule another one.
  m_rebuildDue = false;
  // Deleting a widget deletes its children. Taking the peer view back to the page first keeps it
  // alive when m_content goes.
  if (m_peersView) {
    m_peersView->setParent(this);
    m_peersView->hide();
  }
  if (m_content) {
    m_root->removeWidget(m_content);
    delete m_content;
  }
  auto& lists = PeerLists::of(m_ctx);
  auto& ab = lists.ab;
  m_content = new QWidget;
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // In this branch and the network error branch the peer view stays hidden under the page; only
  // the last branch puts it into the content.
  if (!lists.user.signedIn()) {
    auto* login = common::dialogButton(m_ctx, QStringLiteral("Login"), [this] {
      // The hook is looked up at the click, not at build time, and without one in the container
      // the button does nothing.
      if (auto* hook = m_ctx.container().find<models::LoginDialogHook>())
        m_scope.start([hook] { return hook->open(); }, "Address book", "login");
    });
    login->setObjectName(QStringLiteral("abLogin"));
    column->addStretch(1);
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch(1);
  } else if (!lists.user.networkError.value().isEmpty()) {
    column->addWidget(common::netWorkErrorWidget(m_ctx), 1);
  } else {
    // The bar shows only while an empty book loads; reloading a book that already has content
    // leaves the layout unchanged.
    if (ab.currentAbLoading.value() && ab.currentAbEmpty.value()) {
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("abLoading"));
      // Equal minimum and maximum turn the bar into a busy indicator without a percentage.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedHeight(2);
      column->addWidget(bar);
    }
    auto* pullBanner = common::buildErrorBanner(m_ctx, ab.abPullError, ab.currentAbLoading,
                                                [this] { PeerLists::of(m_ctx).ab.clearPullErrors(); });
    pullBanner->setObjectName(QStringLiteral("abPullError"));
    column->addWidget(pullBanner);
    // The callback asks for the current book when it runs, so it clears the error of the book
    // selected then, not of the one current when the banner was built.
    auto* pushBanner = common::buildErrorBanner(m_ctx, ab.currentAbPushError, ab.currentAbLoading, [this] {
      PeerLists::of(m_ctx).ab.current().bookPushError = QString();
    });
    pushBanner->setObjectName(QStringLiteral("abPushError"));
    column->addWidget(pushBanner);
    const bool portrait = m_ctx.stateGlobal().isPortrait.value();
    const bool hidden = lists.hideAbTagsPanel.value();
    auto* body = new QWidget;
    // The cast gives both arms of the conditional a common type; QVBoxLayout* and QHBoxLayout* do
    // not convert to each other.
    QBoxLayout* layout = portrait ? static_cast<QBoxLayout*>(new QVBoxLayout(body)) : new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(portrait ? 0 : 12);
    if (!hidden) layout->addWidget(buildPanel(portrait));
    if (m_peersView) {
      // Adding the view to the layout reparents it into the body. It was hidden explicitly at the
      // top of this method, so it needs show() to appear again.
      layout->addWidget(m_peersView, 1);
      m_peersView->show();
    }
    column->addWidget(body, 1);
  }
  m_root->addWidget(m_content);
}

// Stacks selector, tag header and chips in a bordered frame. In landscape the frame is 200 pixels
// wide, the chips take the spare height and the access row closes it at the bottom; in portrait
// that row is left out and the chips set their own height.
QWidget* AddressBookPage::buildPanel(bool portrait) {
  auto& ab = PeerLists::of(m_ctx).ab;
  const bool legacy = ab.legacyServer.value();
  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("abTagsPanel"));
  const QColor border = m_ctx.theme().tokens().background;
  panel->setStyleSheet(QStringLiteral("QFrame#abTagsPanel{border:1px solid %1;border-radius:%2px;}")
                           .arg(border.name(), portrait ? QStringLiteral("6") : QStringLiteral("12")));
  auto* column = new QVBoxLayout(panel);
  if (portrait) {
    column->setContentsMargins(8, 0, 8, 8);
  } else {
    panel->setFixedWidth(200);
    column->setContentsMargins(0, 0, 0, 0);
  }
  column->setSpacing(0);
  QWidget* selector = buildSelector(portrait);
  if (selector) column->addWidget(selector);
  // A legacy server never gets a selector, so the header is then the topmost row and needs its own
  // top margin.
  column->addWidget(buildTagHeader(legacy && !selector));
  column->addWidget(buildTags(portrait), portrait ? 0 : 1);
  if (!portrait) column->addWidget(buildPermission());
  if (portrait) {
    // The wrapper puts a 12 pixel gap below the frame, outside its border, to separate it from the
    // peers stacked underneath.
    auto* outer = new QWidget;
    auto* box = new QVBoxLayout(outer);
    box->setContentsMargins(0, 0, 0, 12);
    box->addWidget(panel);
    return outer;
  }
  return panel;
}

// Returns null for a legacy server or when the current name is not among the book names, so
// callers must check the result.
QWidget* AddressBookPage::buildSelector(bool portrait) {
  auto& ab = PeerLists::of(m_ctx).ab;
  const QStringList names = ab.bookNames();
  if (ab.legacyServer.value() || !names.contains(ab.currentName.value())) return nullptr;
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("abSelector"));
  button->setText(ab.translatedName(ab.currentName.value()));
  button->setToolTip(button->text());
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIcon(common::icon(QStringLiteral("arrow_drop_down"), palette().color(QPalette::WindowText), 18));
  // Right-to-left layout puts the arrow behind the text instead of in front of it.
  button->setLayoutDirection(Qt::RightToLeft);
  button->setFixedHeight(portrait ? 40 : 48);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setAutoRaise(true);
  button->setStyleSheet(QStringLiteral("QToolButton#abSelector{color:%1;border:none;}")
                            .arg(m_ctx.theme().tokens().onSurface.name()));
  // A fixed option must not be changed by the user, and openSelector stores the choice under this
  // same key.
  button->setEnabled(!common::isOptionFixed(m_ctx, kCurrentAbName));
  connect(button, &QToolButton::clicked, this, [this] { openSelector(); });
  column->addWidget(button);
  auto* line = new QFrame;
  line->setFixedHeight(1);
  QColor divider = m_ctx.theme().color().divider;
  divider.setAlphaF(0.1);
  // HexArgb is needed because the default colour name drops the alpha value set above.
  line->setStyleSheet(QStringLiteral("background:%1;").arg(divider.name(QColor::HexArgb)));
  column->addWidget(line);
  return box;
}

// Opens a searchable list of the books below the selector button. The popup deletes itself on
// closing and works on the book names as they were when it opened.
void AddressBookPage::openSelector() {
  auto& ab = PeerLists::of(m_ctx).ab;
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("abSelectorPopup"));
  const auto& t = m_ctx.theme().tokens();
  popup->setStyleSheet(
      QStringLiteral("QFrame#abSelectorPopup{background:%1;border:1px solid %2;border-radius:8px;}"
                     "QListWidget{background:transparent;color:%3;border:none;}")
          .arg(t.popupMenuBackground.name(), t.popupMenuBorder.name(), t.onSurface.name()));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(8, 8, 8, 4);
  auto* search = new QLineEdit;
  search->setObjectName(QStringLiteral("abSelectorSearch"));
  search->setPlaceholderText(tx(m_ctx, "Search"));
  search->setFixedHeight(38);
  column->addWidget(search);
  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("abSelectorList"));
  column->addWidget(list);
  const QStringList names = ab.bookNames();
  // Rebuilds the list for each search text. The raw name is kept in UserRole because the visible
  // text is translated; an empty entry becomes a 4 pixel row without flags, which can be neither
  // selected nor clicked as a book.
  auto fill = [this, list, names](const QString& text) {
    list->clear();
    for (const QString& entry : selectorEntries(names, text)) {
      auto* item =
          new QListWidgetItem(entry.isEmpty() ? QString() : PeerLists::of(m_ctx).ab.translatedName(entry));
      item->setData(Qt::UserRole, entry);
      item->setToolTip(item->text());
      item->setSizeHint(QSize(0, entry.isEmpty() ? 4 : 36));
      if (entry.isEmpty()) item->setFlags(Qt::NoItemFlags);
      list->addItem(item);
    }
  };
  fill(QString());
  // Using the list as context ends the connection when the list is destroyed, so fill never runs
  // on a dead pointer.
  connect(search, &QLineEdit::textChanged, list, fill);
  connect(list, &QListWidget::itemClicked, popup, [this, popup](QListWidgetItem* item) {
    const QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty()) return;
    popup->close();
    // Both tasks run in the window's scope and capture the context and the name but not the page,
    // so they do not depend on the page or popup staying alive. One switches the book, the other
    // stores the choice.
    WindowContext& ctx = m_ctx;
    ctx.scope().start([&ctx, name] { return PeerLists::of(ctx).ab.setCurrentName(name); }, "Address book",
                      "setCurrentName");
    ctx.scope().start([&ctx, name] { return ctx.bind().setLocalUiOption(kCurrentAbName, name); },
                      "Address book", "current-ab-name");
  });
  // A quarter of the page width but at least 200: a page of 1200 gives 300, one of 600 gives 200.
  popup->resize(std::max(200, width() / 4), 300);
  if (auto* anchor = findChild<QWidget*>(QStringLiteral("abSelector")))
    popup->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  popup->show();
  search->setFocus();
  selectorPopup = popup;
}

QWidget* AddressBookPage::buildTagHeader(bool legacyTop) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, legacyTop ? 8 : 0, legacyTop ? 8 : 0, 0);
  auto* label = new QLabel(tx(m_ctx, "Tags"));
  row->addWidget(label);
  row->addStretch(1);
  auto* more = new QToolButton;
  more->setObjectName(QStringLiteral("abTagMenuButton"));
  more->setIcon(common::icon(QStringLiteral("more_vert"), palette().color(QPalette::WindowText), 18));
  more->setAutoRaise(true);
  // A filter is used instead of clicked() because the menu opens at the mouse position, which that
  // signal does not carry.
  more->installEventFilter(this);
  row->addWidget(more);
  return header;
}

// The press records the position in window coordinates and passes on to the button; the release
// opens the menu there and is consumed. Matching by object name keeps this working for the new
// button each rebuild creates.
bool AddressBookPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched->objectName() == QLatin1String("abTagMenuButton")) {
    auto* button = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseButtonPress) {
      m_menuAnchor = window()->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // A null point, which is what (0, 0) counts as, falls back to the centre of the button.
      if (m_menuAnchor.isNull())
        m_menuAnchor = window()->mapFromGlobal(button->mapToGlobal(button->rect().center()));
      showTagMenu();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Collects the entries that fit the book's write access and the kind of server, then shows them at
// m_menuAnchor. The callbacks capture the context rather than the page and fetch the model anew
// when they run.
void AddressBookPage::showTagMenu() {
  WindowContext& ctx = m_ctx;
  auto& ab = PeerLists::of(ctx).ab;
  const bool writable = ab.currentWritable();
  const bool legacy = ab.legacyServer.value();
  using Entry = std::shared_ptr<common::MenuEntryBase>;
  std::vector<Entry> entries;
  const QMargins padding(12, 0, 3, 0);
  auto button = [&](const char* label, std::function<void()> run) {
    auto e = std::make_shared<common::MenuEntryButton>(QString::fromLatin1(label), std::move(run));
    e->padding = padding;
    entries.push_back(e);
  };
  // Adds a switch whose first state is on only if the local option equals "Y". The key serves just
  // for reading that state and the fixed check; storing a change is left to the setter passed in.
  auto toggle = [&](const char* label, const char* option, std::function<QCoro::Task<>(bool)> set) {
    const QString key = QString::fromLatin1(option);
    auto e = std::make_shared<common::MenuEntrySwitchSync>(
        QString::fromLatin1(label), ctx.bind().mainGetLocalOption(key) == u"Y", std::move(set), true);
    e->padding = padding;
    if (common::isOptionFixed(ctx, key)) e->enabled = std::make_shared<QProperty<bool>>(false);
    entries.push_back(e);
  };
  if (writable) {
    button("Add ID", [&ctx] { addIdToCurrentAb(ctx); });
    button("Add Tag", [&ctx] { abAddTag(ctx); });
  }
  button("Unselect all tags", [&ctx] { PeerLists::of(ctx).ab.unsetSelectedTags(); });
  if (legacy)
    toggle("Sort tags", "sync-ab-tags", [&ctx](bool on) { return PeerLists::of(ctx).ab.setSortTags(on); });
  if (writable)
    toggle("Sync with recent sessions", "sync-ab-with-recent-sessions",
           [&ctx](bool on) { return PeerLists::of(ctx).ab.setShouldAsync(on); });
  toggle("Filter by intersection", "filter-ab-by-intersection",
         [&ctx](bool on) { return PeerLists::of(ctx).ab.setFilterByIntersection(on); });
  if (!legacy && writable) {
    entries.push_back(std::make_shared<common::MenuEntryDivider>());
    button("ab_web_console_tip", [&ctx] {
      ctx.scope().start(
          [&ctx]() -> QCoro::Task<void> {
            // The inner lambda is a coroutine and captures nothing: captures would die with the
            // temporary lambda object while the coroutine is suspended, whereas the parameter
            // lives in its frame.
            return [](WindowContext& c) -> QCoro::Task<void> {
              const QString api = co_await c.bind().mainGetApiServer();
              const QUrl url(api);
              // The scheme is checked separately because QUrl accepts a bare host such as
              // "example.com" as a valid relative URL, which cannot be opened as a web page.
              if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
            }(ctx);
          },
          "Address book", "web console");
    });
  }
  // QRect built from the same point twice is a one-pixel rectangle, so the menu is anchored to the
  // point itself.
  tagMenu = common::showMenu(ctx, window(), entries, QRect(m_menuAnchor, m_menuAnchor));
}

QWidget* AddressBookPage::buildTags(bool portrait) {
  auto& ab = PeerLists::of(m_ctx).ab;
  QStringList tags = ab.currentAbTags.value();
  if (ab.tagSortOn.value()) std::sort(tags.begin(), tags.end());
  // Prepended after sorting, so the untagged entry stays first whatever the tag names are.
  tags.prepend(models::kUntagged);
  const QStringList selection = ab.selectedTags.value();
  const bool writable = ab.currentWritable();
  auto* area = new QScrollArea;
  area->setObjectName(QStringLiteral("abTags"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setStyleSheet(QStringLiteral("QScrollArea#abTags{background:transparent;}"));
  area->viewport()->setAutoFillBackground(false);
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("abTagChips"));
  chips->setStyleSheet(QStringLiteral("QWidget#abTagChips{background:transparent;}"));
  auto* flow = new FlowLayout(chips);
  WindowContext& ctx = m_ctx;
  for (const QString& tag : tags) {
    // A click toggles its tag in the selection read at that moment: with "a" chosen, clicking "b"
    // gives "a, b", and then clicking "a" leaves "b". The selectedTags notifier then rebuilds the
    // chips with the new highlight.
    flow->addWidget(new AddressBookTag(
        ctx, tag, selection,
        [&ctx, tag] {
          auto& model = PeerLists::of(ctx).ab;
          QStringList chosen = model.selectedTags.value();
          if (chosen.contains(tag))
            chosen.removeAll(tag);
          else
            chosen.append(tag);
          model.setSelectedTags(chosen);
        },
        writable, chips));
  }
  area->setWidget(chips);
  if (portrait) {
    const int windowHeight = window() ? window()->height() : height();
    // The panel takes the height its chips need, up to the cap, and scrolls beyond that. If the
    // cap were 150, chips needing 90 would get 90 and chips needing 400 would get 150. The floor
    // of 100 stops a very narrow page from passing a tiny or negative width.
    const int wanted = flow->heightForWidth(std::max(100, width() - 16));
    area->setFixedHeight(std::min(wanted, portraitTagPanelMax(windowHeight)));
  }
  return area;
}

// Builds the access row with right-aligned icons. It returns a widget in every case, empty for a
// legacy server or a shared book without a profile, so the caller can add it unchecked.
QWidget* AddressBookPage::buildPermission() {
  auto& ab = PeerLists::of(m_ctx).ab;
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("abAccess"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 4, 8, 4);
  row->addStretch(1);
  if (ab.legacyServer.value()) return line;
  const models::BaseAb& book = ab.current();
  if (book.isPersonal()) {
    row->addWidget(smallIcon(m_ctx, QStringLiteral("cloud_off"), tx(m_ctx, "Personal"), "abAccessPersonal"));
    return line;
  }
  const models::AbProfile* profile = book.profile();
  if (!profile) return line;
  // Indexed by the share rule, so rule 2 picks "edit". Slot 0 is a filler, and the range check
  // below must come before the lookup; with a rule outside 1 to 3 only the owner icon appears.
  const char* icons[] = {nullptr, "visibility", "edit", "admin_panel_settings"};
  if (profile->rule >= 1 && profile->rule <= 3)
    row->addWidget(smallIcon(m_ctx, QString::fromLatin1(icons[profile->rule]),
                             models::shareRuleDesc(m_ctx, profile->rule), "abAccessRule"));
  row->addWidget(smallIcon(m_ctx, QStringLiteral("person"),
                           tx(m_ctx, "Owner") + QStringLiteral(": ") + profile->owner, "abAccessOwner"));
  return line;
}

}  // namespace app::address_book
