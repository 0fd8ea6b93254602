// The records the core sends inside values: items of a session's event stream
// and a cursor the core keeps.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <variant>

namespace app::generated_bridge {

struct CursorShape {
  std::int32_t hotx = 0;
  std::int32_t hoty = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  QByteArray colors;  // RGBA, width * height * 4
};

struct EventToUI {
  // A session event as JSON text.
  struct Event {
    QString text;
  };
  // A new RGBA frame of the display is ready to be read.
  struct Rgba {
    std::int32_t display;
  };
  // The display's frame is rendered into a texture: a GPU texture, or else a
  // pixel-buffer texture.
  struct Texture {
    std::int32_t display;
    bool gpuTexture;
  };
  struct Cursor {
    QString id;
    std::int32_t hotx;
    std::int32_t hoty;
    std::int32_t width;
    std::int32_t height;
    QByteArray colors;
  };
  std::variant<Event, Rgba, Texture, Cursor> value;
};

}  // namespace app::generated_bridge
