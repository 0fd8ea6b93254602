/*
 * Display helpers shared by the program's pages: colours made from text, formatted sizes and
 * times, badges, avatars, radio rows, a cover that blocks a view, and notices. Whatever follows a
 * changing value is owned by the widget it serves and ends with it. The avatar builders take over
 * the fallback widget they are given: they return it, place it in the result or delete it. The web
 * avatar and the preset password notice return a placeholder at once and fill it when the answer
 * arrives, if it still exists.
 */
#include "kit/display.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QProperty>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <array>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/log.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/overlay.h"

namespace app::common {

namespace {

// A colour and its name. The order of the table below matters: str2color2 picks an entry by index
// and otherwise takes the first free one, so moving entries changes the colours texts get.
struct Named {
  const char* name;
  QRgb value;
};
// In palette order.
constexpr std::array<Named, 12> kPalette = {{{"red", 0xFFF44336},
                                             {"green", 0xFF4CAF50},
                                             {"blue", 0xFF2196F3},
                                             {"orange", 0xFFFF9800},
                                             {"purple", 0xFF9C27B0},
                                             {"grey", 0xFF9E9E9E},
                                             {"cyan", 0xFF00BCD4},
                                             {"lime", 0xFFCDDC39},
                                             {"teal", 0xFF009688},
                                             {"pink", 0xFFF48FB1},
                                             {"indigo", 0xFF3F51B5},
                                             {"brown", 0xFF795548}}};

// Follows a count for as long as its badge lives.
class BadgeBinding : public QObject {
 public:
  // A child of the badge, so the notifier goes with the label it writes to.
  BadgeBinding(QLabel* badge, QProperty<int>* count)
      : QObject(badge), m_notifier(count->addNotifier([badge, count] { show(badge, count->value()); })) {
    // The notifier reports only later changes, so the present value is shown here.
    show(badge, count->value());
  }
  static void show(QLabel* badge, int count) {
    badge->setText(QString::number(count));
    // A count below 1 hides the badge altogether.
    badge->setVisible(count >= 1);
  }

 private:
  QPropertyNotifier m_notifier;
};

// Over a blocked view: takes every pointer event, dimmed when asked.
class BlockLayer : public QWidget {
 public:
  BlockLayer(QWidget* holder, bool mask) : QWidget(holder), m_mask(mask) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_mask) QPainter(this).fillRect(rect(), QColor(0, 0, 0, 128));
  }
  // Accepting the event keeps Qt from passing it on to the parent widget.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

 private:
  bool m_mask;
};

// Follows the flag, asks on entering and releases on leaving.
class RemoteBlock : public QWidget {
 public:
  RemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
              std::function<QCoro::Task<bool>()> use)
      : m_ctx(ctx), m_block(std::move(block)), m_child(child), m_use(std::move(use)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // Left out of the layout so that it can lie over the child; its geometry is therefore set by
    // hand, here through follow() and on every resize.
    m_layer = new BlockLayer(this, mask);
    m_layer->hide();
    // The notifier only reports changes, so follow() is also called once for the flag's present
    // state.
    m_follow = m_block->blocked.addNotifier([this] { follow(); });
    follow();
  }

 protected:
  // The answer is not awaited here; the cover reacts to the flag, not to this call's result.
  void enterEvent(QEnterEvent*) override { (void)shouldBeBlocked(m_ctx, m_block, m_use); }
  void leaveEvent(QEvent*) override { m_block->release(); }
  void resizeEvent(QResizeEvent*) override { m_layer->setGeometry(rect()); }

 private:
  void follow() {
    const bool blocked = m_block->blocked.value();
    m_layer->setGeometry(rect());
    m_layer->setVisible(blocked);
    if (blocked) {
      m_layer->raise();
      // The cover catches the mouse but not the keyboard, so a focused field inside the child
      // would still receive typing.
      if (QWidget* focus = QApplication::focusWidget(); focus && m_child->isAncestorOf(focus))
        focus->clearFocus();
    }
  }

  WindowContext& m_ctx;
  std::shared_ptr<BlockFlag> m_block;
  QWidget* m_child;
  std::function<QCoro::Task<bool>()> m_use;
  QWidget* m_layer;
  QPropertyNotifier m_follow;
};

}  // namespace

QWidget* buildRemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
                          std::function<QCoro::Task<bool>()> use) {
  return new RemoteBlock(ctx, std::move(block), child, mask, std::move(use));
}

// Each UTF-16 unit is added to 31 times the hash so far, wrapping at 64 bits. The mask keeps the
// low 24 bits without the top bit of green, so green stays below 128. "ab" gives 97 × 31 + 98 =
// 3105, or 0x0C21: red 0, green 12, blue 33. `alpha` is expected within 0 to 255.
QColor str2color(const QString& text, int alpha) {
  quint64 hash = 0;
  for (QChar c : text) hash = hash * 31 + c.unicode();
  return QColor::fromRgba((quint32(alpha) << 24) | quint32(hash & 0xFF7FFF));
}

// A text that names a colour gets that colour, in any case and even if it is already used. Any
// other text picks by the sum of its UTF-16 units modulo 12: "ab" gives 195 % 12 = 3, orange,
// while "AB" gives 131 % 12 = 11, brown.
QColor str2color2(const QString& text, const std::vector<QRgb>& used) {
  const QString lower = text.toLower();
  for (const auto& named : kPalette)
    if (lower == QLatin1String(named.name)) return QColor::fromRgba(named.value);
  // Known by name only: it is not in the palette, so no computed choice yields it.
  if (lower == QLatin1String("yellow")) return QColor::fromRgba(0xFFFFEB3B);
  quint64 sum = 0;
  for (QChar c : text) sum += c.unicode();
  const QRgb computed = kPalette[sum % kPalette.size()].value;
  auto inUse = [&](QRgb v) { return std::find(used.begin(), used.end(), v) != used.end(); };
  if (!inUse(computed)) return QColor::fromRgba(computed);
  // The computed colour is taken, so the first free one in palette order is used. When all twelve
  // are taken, the computed one is returned again.
  for (const auto& named : kPalette)
    if (!inUse(named.value)) return QColor::fromRgba(named.value);
  return QColor::fromRgba(computed);
}

// Units step by 1024 and always show two decimals: 1536 gives "1.50 KB". The unit is chosen before
// rounding, so 1048575 reads "1024.00 KB". Beyond GB there is no larger unit.
QString readableFileSize(double bytes) {
  if (bytes < 1024) return QString::number(bytes, 'f', 2) + QStringLiteral(" B");
  if (bytes < 1048576) return QString::number(bytes / 1024, 'f', 2) + QStringLiteral(" KB");
  if (bytes < 1073741824) return QString::number(bytes / 1048576, 'f', 2) + QStringLiteral(" MB");
  return QString::number(bytes / 1073741824, 'f', 2) + QStringLiteral(" GB");
}

// Hours are not wrapped into days: 3661 gives "01:01:01" and 360000 gives "100:00:00". `seconds`
// is expected not to be negative.
QString formatDurationToTime(qint64 seconds) {
  auto two = [](qint64 n) { return QString::number(n).rightJustified(2, u'0'); };
  return two(seconds / 3600) + u':' + two(seconds / 60 % 60) + u':' + two(seconds % 60);
}

// The whole sentence is the translation key, so its four forms each need an entry. The stream type
// is added untranslated, and "Relay" is shown as TCP, as in "Relayed and encrypted connection
// (TCP)".
QString getConnectionText(WindowContext& ctx, bool secure, bool direct, const QString& streamType) {
  const QString text = QStringLiteral("%1 and %2 connection")
                           .arg(direct ? QStringLiteral("Direct") : QStringLiteral("Relayed"),
                                secure ? QStringLiteral("encrypted") : QStringLiteral("unencrypted"));
  QString result = translate(ctx, text);
  const QString type = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
  if (!type.isEmpty()) result += QStringLiteral(" (") + type + u')';
  return result;
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

// Text layout does not break a line at U+00A0, so the words stay together.
QString nonBreaking(const QString& text) {
  QString result = text;
  return result.replace(u' ', QChar(0x00A0));
}

// All four edges count as inside, so a point on the border of two touching rectangles lies in
// both.
bool isPointInRect(const QPointF& p, const QRectF& r) {
  return r.left() <= p.x() && p.x() <= r.right() && r.top() <= p.y() && p.y() <= r.bottom();
}

QSize getIncomingOnlyHomeSize() {
  return QSize(280 + 2, 300 + 38);
}

QSize getIncomingOnlySettingsSize() {
  return QSize(768, 600);
}

// setText drops the selection, so it is noted beforehand. Any selection, even a partial one, comes
// back as the whole new text.
void updateTextAndPreserveSelection(QLineEdit* field, const QString& text) {
  const bool selected = field->hasSelectedText();
  field->setText(text);
  field->deselect();
  if (selected) field->selectAll();
}

// No value means the caller should keep its default colour, which is the case when enabled or when
// the theme has no valid colour.
std::optional<QColor> disabledTextColor(WindowContext& ctx, bool enabled) {
  if (enabled) return std::nullopt;
  QColor color = ctx.theme().tokens().titleLarge.color;
  if (!color.isValid()) return std::nullopt;
  // Scales the colour's own opacity instead of replacing it: 0.5 becomes 0.3.
  color.setAlphaF(color.alphaF() * 0.6);
  return color;
}

QLabel* unreadMessageCountBuilder(QProperty<int>* count, int size, int fontSize) {
  auto* badge = new QLabel;
  badge->setObjectName(QStringLiteral("unreadBadge"));
  badge->setFixedSize(size, size);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(QStringLiteral("QLabel#unreadBadge{background:red;color:white;border-radius:%1px;"
                                      "font-size:%2px;}")
                           .arg(size / 2)
                           .arg(fontSize));
  // The binding is owned by the badge, so no pointer to it is kept. Without a count the badge
  // stays hidden.
  if (count) {
    new BadgeBinding(badge, count);
  } else {
    BadgeBinding::show(badge, 0);
  }
  return badge;
}

namespace {

QLabel* avatarLabel(const QImage& image, int size, std::optional<double> borderRadius) {
  QPixmap rounded(size, size);
  rounded.fill(Qt::transparent);
  {
    // The painter lives in this inner block so that it has finished before the pixmap is given to
    // the label.
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Half the side as the default radius makes the clip a circle.
    const double radius = borderRadius.value_or(size / 2.0);
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(clip);
    // Scaled to cover the square and then centred, so the overhang is cut off on both sides: a 100
    // × 50 picture at size 40 becomes 80 × 40 and is drawn from x = -20.
    const QImage covered = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint((size - covered.width()) / 2, (size - covered.height()) / 2), covered);
  }
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("avatar"));
  label->setFixedSize(size, size);
  label->setPixmap(rounded);
  return label;
}

// Empty until the picture has come; the fallback when it cannot be had.
// One for the window, kept by its container.
QNetworkAccessManager& windowNetwork(WindowContext& ctx) {
  if (auto* network = ctx.container().find<QNetworkAccessManager>()) return *network;
  return ctx.container().put(std::make_shared<QNetworkAccessManager>());
}

// Returns the holder before the picture is loaded. The holder's layout takes over the fallback,
// which stays hidden until the load has failed.
QWidget* remoteAvatar(QNetworkAccessManager& network, const QUrl& url, int size,
                      std::optional<double> borderRadius, QWidget* fallback) {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("avatarHolder"));
  holder->setFixedSize(size, size);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  if (fallback) {
    layout->addWidget(fallback);
    fallback->hide();
  }
  QNetworkReply* reply = network.get(QNetworkRequest(url));
  // The manager outlives the holder: a holder gone first stops its load.
  QObject::connect(holder, &QObject::destroyed, reply, [reply] {
    // Disconnected first, because abort() emits finished and would run the handler below on a
    // holder that is being destroyed.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  });
  QObject::connect(reply, &QNetworkReply::finished, holder, [=] {
    // Deleted later and not at once, as this runs inside one of the reply's own signals.
    reply->deleteLater();
    QImage image;
    // Data that arrives but is no readable picture leads to the fallback just as a network error
    // does.
    if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->readAll())) {
      delete fallback;
      layout->addWidget(avatarLabel(image, size, borderRadius));
    } else if (fallback) {
      fallback->show();
    }
  });
  return holder;
}

}  // namespace

// Accepts a web address or a "data:image/" text with Base64 after its first comma; everything else
// yields the fallback, which may be null. The widget is not shared: once a picture replaces it, it
// is deleted.
QWidget* buildAvatarWidget(WindowContext& ctx, const QString& avatar, int size,
                           std::optional<double> borderRadius, QWidget* fallback) {
  const QString text = avatar.trimmed();
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return fallback;
    return remoteAvatar(windowNetwork(ctx), url, size, borderRadius, fallback);
  }
  const qsizetype comma = text.indexOf(u',');
  if (!text.startsWith(QLatin1String("data:image/")) || comma < 0) return fallback;
  // Strict decoding: one invalid character rejects the whole text instead of being skipped.
  const auto decoded =
      QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QImage image;
  if (!decoded || !image.loadFromData(*decoded)) return fallback;
  delete fallback;
  return avatarLabel(image, size, borderRadius);
}

QWidget* unreadTopRightBuilder(QProperty<int>* count, QWidget* icon) {
  auto* holder = new QWidget;
  if (!icon) {
    auto* chat = new QLabel;
    chat->setFont(iconFont(20));
    chat->setText(glyph(QStringLiteral("chat")));
    icon = chat;
  }
  icon->setParent(holder);
  // Six extra pixels each way let the badge stick out at the top right. A 20 × 20 icon gives a 26
  // × 26 holder, with the icon at (0, 6) and the 12-pixel badge at x = 14.
  holder->setFixedSize(icon->sizeHint() + QSize(6, 6));
  icon->move(0, 6);
  QLabel* badge = unreadMessageCountBuilder(count, 12, 8);
  badge->setParent(holder);
  badge->move(holder->width() - badge->width(), 0);
  return holder;
}

QImage svgColor(const QImage& image, std::optional<QColor> color) {
  if (!color) return image;
  QImage painted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&painted);
  // SourceIn keeps the picture's transparency and replaces its colours, so the shape is filled
  // evenly with the given colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(painted.rect(), *color);
  return painted;
}

void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint) {
  if (fingerprint.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("no fingerprints")));
    return;
  }
  QGuiApplication::clipboard()->setText(fingerprint);
  showToast(ctx, fingerprint + QLatin1Char('\n') + translate(ctx, QStringLiteral("Copied")));
}

QWidget* getRadio(QWidget* title, const QVariant& value, const QVariant& groupValue,
                  std::function<void(QVariant)> onChanged, bool dense) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(dense ? 4 : 12, dense ? 0 : 4, dense ? 4 : 12, dense ? 0 : 4);
  layout->addWidget(title, 1);
  auto* radio = new QRadioButton(row);
  radio->setObjectName(QStringLiteral("radio"));
  // The group value decides which row is checked, so Qt's own exclusivity is off and the handler
  // below can set the button freely.
  radio->setAutoExclusive(false);
  const bool selected = value == groupValue;
  radio->setChecked(selected);
  layout->addWidget(radio);
  // The row shows the group's value until its owner rebuilds it with a new one.
  QObject::connect(radio, &QRadioButton::clicked, row, [radio, selected, value, onChanged] {
    // The click has already toggled the button, so it is put back first; onChanged may lead the
    // owner to rebuild this row. A click on the selected row reports nothing.
    radio->setChecked(selected);
    if (!selected && onChanged) onChanged(value);
  });
  return row;
}

bool isInHomePage(WindowContext& ctx) {
  const auto* tabs = ctx.container().find<desktop::DesktopTabController>();
  // Without a tab controller in the window the answer is false; tab 0 counts as the home page.
  return tabs && tabs->selected() == 0;
}

}  // namespace app::common

namespace app::common {

// May return null, when the build option hides the line, so callers must test before adding it to
// a layout.
QWidget* loadPowered(WindowContext& ctx) {
  if (ctx.bind().mainGetBuildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) {
    return nullptr;
  }
  auto* label = new QLabel(translate(ctx, QStringLiteral("powered_by_me")));
  label->setObjectName(QStringLiteral("poweredBy"));
  QFont f = label->font();
  f.setPixelSize(9);
  f.setUnderline(true);
  label->setFont(f);
  label->setContentsMargins(0, 6, 0, 0);
  label->setCursor(Qt::PointingHandCursor);
  auto* opacity = new QGraphicsOpacityEffect(label);
  opacity->setOpacity(0.5);
  label->setGraphicsEffect(opacity);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // A click anywhere on the line opens the site.
  class Click : public QObject {
   public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonRelease) QDesktopServices::openUrl(QUrl(kProductSiteUrl));
      // Only watches: the event still goes on to the label.
      return false;
    }
  };
  label->installEventFilter(new Click(label));
  return label;
}

namespace {

// Runs on while the page may be closed, so the box is held by a QPointer and tested after the
// wait.
QCoro::Task<> fillPresetPasswordWarning(WindowContext& ctx, QPointer<QWidget> box) {
  QString error;
  bool preset = false;
  try {
    preset = co_await ctx.bind().isPresetPassword();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!box) co_return;
  auto* layout = box->layout();
  // Removes the waiting indicator. A layout item does not own its widget, so both are deleted.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!error.isEmpty()) {
    layout->addWidget(new QLabel(QStringLiteral("Error: ") + error));
    co_return;
  }
  // With no preset password the box stays, now empty.
  if (!preset) co_return;
  try {
    // The warning appears only when the option is exactly "N"; an unset option or any other value
    // leaves the box empty, and so does a failed read.
    if (ctx.bind().mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")) !=
        QLatin1String("N")) {
      co_return;
    }
  } catch (const std::exception& e) {
    qCDebug(lcKit).noquote() << "Failed to read remove-preset-password-warning:" << e.what();
    co_return;
  }
  auto* warning = new QFrame;
  warning->setObjectName(QStringLiteral("presetPasswordWarning"));
  warning->setStyleSheet(
      QStringLiteral("QFrame#presetPasswordWarning{background:#FFEB3B;}"
                     "QFrame#presetPasswordWarning QLabel{color:#F44336;background:transparent;}"));
  auto* column = new QVBoxLayout(warning);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  auto* title = new QLabel(translate(ctx, QStringLiteral("Security Alert")));
  QFont f = title->font();
  f.setPixelSize(18);
  f.setWeight(QFont::Bold);
  title->setFont(f);
  column->addWidget(title);
  auto* text = new QLabel(translate(ctx, QStringLiteral("preset_password_warning")));
  text->setWordWrap(true);
  column->addWidget(text);
  layout->addWidget(warning);
}

}  // namespace

QWidget* buildPresetPasswordWarning(WindowContext& ctx) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("presetPasswordBox"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CircularProgressIndicator(ctx.theme().tokens().primary), 0, Qt::AlignHCenter);
  // A QCoro task starts at once and keeps running when its handle is dropped. The layout has to be
  // in place before, because the coroutine fills it.
  fillPresetPasswordWarning(ctx, box);
  return box;
}

}  // namespace app::common
