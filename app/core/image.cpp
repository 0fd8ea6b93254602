/*
 * Copies raw pixels of four bytes each into a QImage, into the caller's old one where it fits, and
 * converts images to and from PNG. Input that does not fit gives an empty result, not an
 * exception.
 */
#include "core/image.h"

#include <QBuffer>
#include <cstring>

namespace app::utils {

std::optional<QImage> decodeImageFromPixels(std::span<const std::uint8_t> bytes, int width, int height,
                                            PixelFormat format, QImage reuse) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Widened before multiplying, so large sizes do not overflow int. An image of 100 by 50 has rows
  // of 400 bytes and must come with exactly 20000.
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  if (bytes.size() != rowBytes * static_cast<std::size_t>(height)) return std::nullopt;
  // The remote screen is opaque: its alpha bytes are ignored, which also gives the
  // painter its fastest path. Cursors keep their straight alpha.
  const QImage::Format qformat =
      format == PixelFormat::bgra8888 ? QImage::Format_RGB32 : QImage::Format_RGBA8888;
  QImage image;
  // The caller has to move its old image in: while another copy shares the pixels it is not
  // detached, and writing would first duplicate what is about to be overwritten.
  if (!reuse.isNull() && reuse.width() == width && reuse.height() == height && reuse.format() == qformat &&
      reuse.isDetached())
    image = std::move(reuse);
  else
    image = QImage(width, height, qformat);
  if (image.isNull()) return std::nullopt;  // out of memory
  uchar* out = image.bits();
  if (static_cast<std::size_t>(image.bytesPerLine()) == rowBytes) {
    std::memcpy(out, bytes.data(), bytes.size());
  } else {
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), bytes.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
  }
  return image;
}

QByteArray encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return {};
  return png;
}

std::optional<QImage> decodePng(const QByteArray& png) {
  QImage image;
  if (!image.loadFromData(png, "PNG")) return std::nullopt;
  return image;
}

}  // namespace app::utils
