// What the remote computer sends and what the app keeps in its settings, one
// reader per first byte: display lists and the rectangle they span,
// resolutions, the main display, other windows' coordinates, image and cursor
// pixels, window positions, pasted server configurations, shortcut bindings
// and screen rectangles. None may crash; records that write back must read
// their own output the same.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <cmath>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/image.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "features/remote_desktop/model/resolution_menu.h"
#include "kit/server_config.h"
#include "session/keyboard_shortcuts/shortcut_utils.h"
#include "session/peer_info.h"
#include "session/window_positions.h"

using namespace app;

namespace {

// A view of the bytes after the selector byte. It owns nothing, so the fuzzer's buffer must
// outlive it. Readers that call take16 receive a copy, because each call moves p forward; the
// others take a const reference and read the whole remainder.
struct Input {
  const uint8_t* p;
  size_t left;
  // Little-endian: bytes 0x34 0x12 give 0x1234. With fewer than two bytes left it returns 0 and
  // consumes nothing, so a lone last byte still shows up in rest().
  int take16() {
    if (left < 2) return 0;
    const int v = p[0] | (p[1] << 8);
    p += 2;
    left -= 2;
    return v;
  }
  QByteArray rest() const { return QByteArray(reinterpret_cast<const char*>(p), qsizetype(left)); }
  // Invalid UTF-8 becomes replacement characters, and the explicit length keeps embedded NULs in
  // the text.
  QString text() const { return QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(left)); }
};

void displays(const Input& in, bool scaled) {
  // Only std::runtime_error counts as a refusal; an exception of another kind escapes and ends the
  // run.
  try {
    const QList<models::Display> list = models::decodeDisplays(in.text());
    // The negated comparison also catches NaN, which would slip past a plain scale < 1; isfinite
    // then catches infinity.
    for (const models::Display& d : list)
      if (!(d.scale >= 1) || !std::isfinite(d.scale)) std::abort();
    (void)models::displaysRect(list, scaled, scaled ? QStringLiteral("Mac OS") : QStringLiteral("Linux"));
  } catch (const std::runtime_error&) {
  }
}

void resolutions(const Input& in) {
  try {
    const QList<models::Resolution> list = models::parseResolutions(in.text());
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (list[i].width <= 0 || list[i].height <= 0) std::abort();
      // Widths may repeat but never grow: 1920, 1280, 1280 passes, while 1280, 1920 aborts.
      // Heights are not ordered.
      if (i > 0 && list[i - 1].width < list[i].width) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  // Outside the try block, so a refusal has to arrive as an empty result here, not as an
  // exception.
  if (auto main = models::parseMainDisplay(in.text()); main && (main->width <= 0 || main->height <= 0))
    std::abort();
}

void windowCoords(const Input& in) {
  auto coords = models::RemoteWindowCoords::fromJsonText(in.text());
  if (!coords) return;
  if (!models::RemoteWindowCoords::fromJsonText(coords->toJsonText())) std::abort();
}

void pixels(Input in, bool rgba) {
  // Sizes run from 0 to 511, so zero reaches the decoder too: bytes 02 02 read as 514 and give 2.
  // The pixel bytes need not match the size.
  const int width = in.take16() % 512;
  const int height = in.take16() % 512;
  // The span below points into this array, which must stay alive until decoding ends.
  const QByteArray bytes = in.rest();
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
  const auto image = utils::decodeImageFromPixels(
      span, width, height, rgba ? utils::PixelFormat::rgba8888 : utils::PixelFormat::bgra8888);
  if (image && (image->width() != width || image->height() != height)) std::abort();
}

void cursor(Input in) {
  models::CursorData data;
  data.width = in.take16() % 128;
  data.height = in.take16() % 128;
  // Shifts the range to -32768..32767, so the hotspot can lie far outside the image; exhausted
  // input gives -32768.
  data.hotx = data.hotxOrigin = in.take16() - 0x8000;
  data.hoty = data.hotyOrigin = in.take16() - 0x8000;
  // Sixty-fourths: 64 means 1.0, and the largest value is just under 1024.
  const double scale = in.take16() / 64.0;
  const QByteArray bytes = in.rest();
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
  const auto image =
      utils::decodeImageFromPixels(span, data.width, data.height, utils::PixelFormat::rgba8888);
  if (!image) return;
  data.image = *image;
  data.currentWidth = data.width;
  data.currentHeight = data.height;
  (void)data.updateGetKey(scale);
  // The image is at most 127 a side, yet the scale can approach 1024, so this holds only if
  // updateGetKey limits the size.
  if (data.currentWidth > 512 || data.currentHeight > 512) std::abort();
}

void windowPosition(const Input& in) {
  const auto position = common::LastWindowPosition::loadFromString(in.text());
  if (!position) return;
  const auto again = common::LastWindowPosition::loadFromString(position->toString());
  // Compares the parsed values, not the texts, so the input may be spelled differently from what
  // toString writes.
  if (!again || !(*again == *position)) std::abort();
}

void serverConfig(const Input& in) {
  (void)common::ServerConfig::decode(in.text());
}

void shortcuts(const Input& in) {
  try {
    const auto defaults = common::decodeDefaultBindings(in.text());
    for (const auto& binding : common::shortcutBindingMapsFrom(defaults)) (void)binding;
    (void)common::shouldSeedDefaultShortcutBindings(defaults);
  } catch (const std::runtime_error&) {
  }
  // Malformed JSON gives a null document whose object() is empty, so the rectangle parser still
  // runs, on no arguments.
  const QJsonObject arguments = QJsonDocument::fromJson(in.rest()).object();
  (void)common::parseParamScreenRect(arguments);
  (void)models::parseCustomScalePercent(in.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Refusals are logged; the log is not what is tested, and it slows every run.
  static const auto quiet =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  (void)quiet;
  if (size < 1) return 0;
  const Input in{data + 1, size - 1};
  // Selectors wrap around: 13 picks the same reader as 3. The paired cases share a reader and
  // differ only in its flag.
  switch (data[0] % 10) {
    case 0:
    case 1:
      displays(in, data[0] % 10 == 1);
      break;
    case 2:
      resolutions(in);
      break;
    case 3:
      windowCoords(in);
      break;
    case 4:
    case 5:
      pixels(in, data[0] % 10 == 5);
      break;
    case 6:
      cursor(in);
      break;
    case 7:
      windowPosition(in);
      break;
    case 8:
      serverConfig(in);
      break;
    default:
      shortcuts(in);
  }
  return 0;
}
