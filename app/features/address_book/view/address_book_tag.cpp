/*
 * Paints one tag chip and turns mouse events on it into either the tap action or the tag's menu.
 * The constructor settles text, colour and selection once, and painting only reads them back, so
 * later changes in the model do not show on an existing chip. A press starts a timer, and the
 * release or the timeout, whichever comes first, decides between tap and menu. The menu's entries
 * lead to free functions that need just the window context and the tag's name, so their dialogs do
 * not depend on the chip.
 */
#include "features/address_book/view/address_book_tag.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "core/window_context.h"
#include "features/address_book/log.h"
#include "features/address_book/view/tr.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::address_book {

namespace {

constexpr int kDot = 8, kPadX = 8, kHeight = 24, kGap = 4;

}  // namespace

// The initialisers read m_name, because `name` has been moved from by then. This relies on m_name
// being declared ahead of m_selected and m_showActionMenu in the class.
AddressBookTag::AddressBookTag(WindowContext& ctx, QString name, const QStringList& selection,
                               std::function<void()> onTap, bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_name(std::move(name)),
      m_selected(selection.contains(m_name)),
      m_onTap(std::move(onTap)),
      m_showActionMenu(showActionMenu && m_name != models::kUntagged),
      m_longPress(new QTimer(this)) {
  setObjectName(QStringLiteral("tag:") + m_name);
  // Only the "Untagged" key is translated; a user's own tag is shown as typed, even if it equals
  // some translation key.
  m_text = m_name == models::kUntagged ? common::translate(ctx, m_name) : m_name;
  m_color = models::PeerLists::of(ctx).ab.getCurrentAbTagColor(m_name);
  setCursor(Qt::PointingHandCursor);
  setToolTip(m_text);
  m_longPress->setSingleShot(true);
  m_longPress->setInterval(600);
  // The flag is set before the menu opens, so the release that ends a long press does not also
  // count as a tap.
  connect(m_longPress, &QTimer::timeout, this, [this] {
    m_longPressed = true;
    openMenu(mapToGlobal(rect().center()));
  });
}

QSize AddressBookTag::sizeHint() const {
  // A text 40 wide gives 40 + 12 for the dot and its gap + 16 padding + 8 outer gap = 76 by 32;
  // "Untagged" has no dot and takes 64.
  const int dot = m_name == models::kUntagged ? 0 : kDot + kGap;
  return {fontMetrics().horizontalAdvance(m_text) + dot + 2 * kPadX + 2 * kGap, kHeight + 2 * kGap};
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves the outer gap that sizeHint() added; at a height of 32 the pill is 24 high with a
  // corner radius of 12.
  const QRectF chip = QRectF(rect()).adjusted(kGap, kGap, -kGap, -kGap);
  if (m_selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
  }
  qreal x = chip.x() + kPadX;
  if (m_name != models::kUntagged) {
    p.setPen(Qt::NoPen);
    // The dot turns white on a selected chip, where its own colour would vanish into the fill.
    p.setBrush(m_selected ? QColor(Qt::white) : m_color);
    p.drawEllipse(QRectF(x, chip.center().y() - kDot / 2.0, kDot, kDot));
    x += kDot + kGap;
  }
  p.setPen(m_selected ? QColor(Qt::white) : m_ctx.theme().tokens().onSurface);
  p.drawText(QRectF(x, chip.y(), chip.right() - x, chip.height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

void AddressBookTag::mousePressEvent(QMouseEvent* event) {
  // Cleared on each press, or one long press would swallow the taps that follow it.
  m_longPressed = false;
  if (event->button() == Qt::RightButton) {
    if (m_showActionMenu) openMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() == Qt::LeftButton && m_showActionMenu) m_longPress->start();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event) {
  // Stopping the timer first means a release within 600 ms cannot open the menu afterwards.
  m_longPress->stop();
  if (event->button() != Qt::LeftButton || m_longPressed) return;
  // A left press dragged off the chip and released outside is dropped.
  if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

void AddressBookTag::openMenu(QPoint globalPos) {
  if (!m_showActionMenu) return;
  // The entries capture the context and a copy of the name instead of `this`, so they still work
  // if the chip is destroyed while its menu is open.
  WindowContext& ctx = m_ctx;
  const QString tag = m_name;
  auto entry = [&](const char* label, std::function<void()> run) {
    auto e = std::make_shared<common::MenuEntryButton>(QString::fromLatin1(label), std::move(run));
    e->padding = QMargins(12, 0, 3, 0);
    return std::static_pointer_cast<common::MenuEntryBase>(e);
  };
  const std::vector<std::shared_ptr<common::MenuEntryBase>> entries{
      entry("Rename", [&ctx, tag] { renameTagDialog(ctx, tag); }),
      entry("Change Color", [&ctx, tag] { changeTagColorDialog(ctx, tag); }),
      entry("Delete", [&ctx, tag] { deleteTagDialog(ctx, tag); })};
  // The menu is placed inside the window, so the global point becomes window coordinates; the
  // anchor is a rectangle of one pixel.
  const QPoint at = window()->mapFromGlobal(globalPos);
  menu = common::showMenu(ctx, window(), entries, QRect(at, at));
}

void renameTagDialog(WindowContext& ctx, const QString& tag) {
  common::renameDialog(
      ctx, tag,
      [&ctx, tag](QString name) {
        if (name.isEmpty() || name == tag) return;
        ctx.scope().start([&] { return models::PeerLists::of(ctx).ab.renameTag(tag, name); }, "Address book",
                          "rename tag");
      },
      {},
      [&ctx, tag](const QString& name) -> std::optional<QString> {
        // Both the key and its translation are refused, since a tag with either name could be
        // confused with the "Untagged" chip.
        if (name == models::kUntagged || name == common::translate(ctx, models::kUntagged))
          return QStringLiteral("Tag name cannot be \"") + name + u'"';
        // The tag's present name is exempt, or leaving it unchanged would be reported as a
        // duplicate.
        if (name != tag && models::PeerLists::of(ctx).ab.currentTags().contains(name))
          return common::translate(ctx, QStringLiteral("Tag already exists"));
        return std::nullopt;
      });
}

// The dialog has no parent and open() returns at once, so it lives on the heap and frees itself on
// closing. The colour is stored only when the user accepts one; cancelling changes nothing.
void changeTagColorDialog(WindowContext& ctx, const QString& tag) {
  auto* picker = new QColorDialog(models::PeerLists::of(ctx).ab.getCurrentAbTagColor(tag));
  picker->setObjectName(QStringLiteral("tagColorDialog"));
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setOption(QColorDialog::DontUseNativeDialog);
  picker->setWindowTitle(tx(ctx, "Change Color"));
  QObject::connect(picker, &QColorDialog::colorSelected, picker, [&ctx, tag](const QColor& colour) {
    ctx.scope().start([&] { return models::PeerLists::of(ctx).ab.setTagColor(tag, colour); }, "Address book",
                      "tag colour");
  });
  picker->open();
}

void deleteTagDialog(WindowContext& ctx, const QString& tag) {
  common::deleteConfirmDialog(
      ctx,
      [&ctx, tag]() -> QCoro::Task<> {
        // The inner lambda captures nothing and takes the tag by value, so the coroutine's frame
        // owns its copy and does not rely on the outer closure staying alive across the co_await.
        return [](WindowContext& c, QString t) -> QCoro::Task<> {
          co_await models::PeerLists::of(c).ab.deleteTag(t);
        }(ctx, tag);
      },
      tx(ctx, "Delete") + QStringLiteral(" \"") + tag + QStringLiteral("\"?"));
}

}  // namespace app::address_book
