// Small functions that turn data into display: colours from texts, sizes,
// durations, connection descriptions, badges and a few predicates.
//
// Use: plain functions; the widgets they make belong to the caller. Peer ids
// are formatted by formatter/id_formatter.h.
#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QWidget;
template <typename T>
class QProperty;

namespace app {
class WindowContext;
}

namespace app::common {

class BlockFlag;

// A colour from the text's hash; the top bit of green stays clear.
QColor str2color(const QString& text, int alpha = 255);
// A named colour ("red", ... and "yellow"), else one of the palette by the
// text's code units, avoiding the colours already in use while any is free.
QColor str2color2(const QString& text, const std::vector<QRgb>& used = {});

// "1023.00 B", "1.50 KB", ... "GB".
QString readableFileSize(double bytes);
// "01:01:01"; hours take more digits past 99.
QString formatDurationToTime(qint64 seconds);
// "Relayed and encrypted connection (TCP)" and the like, translated.
QString getConnectionText(WindowContext& ctx, bool secure, bool direct, const QString& streamType);
QString toCapitalized(const QString& text);
// Every blank as a no-break space.
QString nonBreaking(const QString& text);

// The edges belong to the rectangle.
bool isPointInRect(const QPointF& point, const QRectF& rect);
QSize getIncomingOnlyHomeSize();
QSize getIncomingOnlySettingsSize();
// Sets the text; a non-empty selection before becomes a selection of all of it.
void updateTextAndPreserveSelection(QLineEdit* field, const QString& text);
// None while enabled; the large title colour at 60 % when disabled.
std::optional<QColor> disabledTextColor(WindowContext& ctx, bool enabled);

// A red circle with the count, hidden below 1; follows `count` while it lives.
QLabel* unreadMessageCountBuilder(QProperty<int>* count, int size = 16, int fontSize = 10);
// An image from "data:image/...;base64,..." or loaded from an http(s) address
// at size × size with rounded corners (a circle without a radius); any other
// text, or an image that does not load, gives the fallback. Loads go through
// the window's one network access.
QWidget* buildAvatarWidget(WindowContext& ctx, const QString& avatar, int size,
                           std::optional<double> borderRadius = {}, QWidget* fallback = nullptr);

// `icon` (a chat glyph when none) with a small unread badge at its top right.
QWidget* unreadTopRightBuilder(QProperty<int>* count, QWidget* icon = nullptr);
// The image painted in `color` where it is not transparent; unchanged without one.
QImage svgColor(const QImage& image, std::optional<QColor> color);
// A fingerprint goes to the clipboard and shows in a toast; none shows that there is none.
void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint);
// A row with `title` and a radio at its end, set when `value` is the group's;
// pressing an unset one calls `onChanged` with `value`.
QWidget* getRadio(QWidget* title, const QVariant& value, const QVariant& groupValue,
                  std::function<void(QVariant)> onChanged, bool dense = false);
// True while the window's first tab is selected.
bool isInHomePage(WindowContext& ctx);

// `child` behind a layer that, while the flag is set, takes the pointer (dimmed
// with `mask`) and keeps the focus out. Entering asks whether a controlling
// peer just moved the mouse; leaving clears the flag.
QWidget* buildRemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
                          std::function<QCoro::Task<bool>()> use = {});

// The underlined "powered_by_me" line that opens the product family's site;
// none when the built-in option "hide-powered-by-me" is "Y".
QWidget* loadPowered(WindowContext& ctx);
// Asks the core whether the permanent password is still a preset one: a
// spinner while it waits, "Error: " and the error when it fails, the red
// "Security Alert" box when it is (and the build keeps the warning).
QWidget* buildPresetPasswordWarning(WindowContext& ctx);

}  // namespace app::common
