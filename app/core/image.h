// Raw pixels from the core as images: frames in blue-green-red-alpha order,
// cursors in red-green-blue-alpha order with straight alpha.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

namespace app::utils {

enum class PixelFormat { bgra8888, rgba8888 };

// A copy of width x height pixels with rows of width x 4 bytes, or none when the
// size is empty or the bytes are not exactly that many: a size left over from
// before a resolution change never reads past the buffer. `reuse` lends its
// memory when it has the same size and format and nothing else shares it.
std::optional<QImage> decodeImageFromPixels(std::span<const std::uint8_t> bytes, int width, int height,
                                            PixelFormat format, QImage reuse = QImage());

// PNG bytes of an image, lossless, straight alpha; empty on failure.
QByteArray encodePng(const QImage& image);
// None when the bytes are no PNG.
std::optional<QImage> decodePng(const QByteArray& png);

}  // namespace app::utils
