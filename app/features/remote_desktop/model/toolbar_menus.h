// The toolbar's menu model: the push and radio entries of the session's
// menus (the check entries are TToggleMenu of session_menus.h) and the
// builders of the view style, image quality, codec and keyboard entries.
// Each builder reads the session as it is now and binds the shortcut actions
// of its family to its entries before it returns, so a builder run is also
// the refresher of that family's shortcuts.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "features/remote_desktop/model/session_menus.h"

namespace app::models {

class FFI;

// A push entry; without an action it is shown disabled.
struct TTextMenu {
  QString label;  // translated
  std::function<void()> onPressed;
  // The small edit button at the end of the entry, when it has one.
  std::function<void()> onTrailingPressed;
  bool divider = false;
  QString actionId;
};
using TextMenus = std::vector<TTextMenu>;

// One choice of a group of texts; without an action it is shown disabled.
struct TRadioMenu {
  QString label;  // translated
  QString value;
  QString groupValue;
  std::function<QCoro::Task<void>(std::optional<QString>)> onChanged;
  QString actionId;
  bool selected() const { return value == groupValue; }
};
using RadioMenus = std::vector<TRadioMenu>;

// The action ids of each shortcut family, in their order.
const QStringList& controlActionIds();
const QStringList& keyboardToggleActionIds();
const QStringList& viewStyleActionIds();
const QStringList& imageQualityActionIds();
const QStringList& codecActionIds();

// Drops the handlers of `ids`, then binds each entry's id to its action
// (a push entry's press, a radio entry's own value).
TextMenus registerTextMenuShortcuts(FFI& ffi, TextMenus entries, const QStringList& ids);
RadioMenus registerRadioMenuShortcuts(FFI& ffi, RadioMenus entries, const QStringList& ids);

QCoro::Task<RadioMenus> toolbarViewStyle(FFI* ffi);
// `customDialog` opens the custom quality dialog after "Custom" was chosen.
QCoro::Task<RadioMenus> toolbarImageQuality(QString peerId, FFI* ffi,
                                            std::function<void()> customDialog = {});
// Empty when the peer offers no choice of codec.
QCoro::Task<RadioMenus> toolbarCodec(FFI* ffi);
ToggleMenus toolbarKeyboardToggles(FFI& ffi);

// The flags of the peer's "session_alternative_codecs" answer (vp8, av1,
// h264, h265) as far as they read; fewer than four when it stops early.
std::vector<bool> readCodecFlags(const QString& json, QString* error = nullptr);

}  // namespace app::models
