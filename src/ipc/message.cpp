#include "message.h"

#include <fmt/format.h>

#include <vumo_common/utf8.h>

#include "codec.h"

namespace libvelmoran::ipc {

tl::expected<Data, std::string> decode_data(std::string_view payload) {
  if (!vumo_common::is_valid_utf8(payload)) return tl::unexpected(std::string("payload is not valid UTF-8"));
  json::Cursor cursor(payload, json::Mode::Direct);
  Data data;
  if (!codec::read(cursor, data)) {
    return tl::unexpected(fmt::format("{} at byte {}", cursor.why(), cursor.error_offset()));
  }
  if (cursor.peek() >= 0) {
    return tl::unexpected(fmt::format("trailing characters at byte {}", cursor.pos() - payload.data()));
  }
  return data;
}

tl::expected<void, std::string> write_data(const Data& data, std::string& out) {
  const std::size_t size = out.size();
  json::Out writer(out);
  codec::write(writer, data);
  if (writer.ok()) return {};
  out.resize(size);
  return tl::unexpected(std::string(writer.error()));
}

tl::expected<std::string, std::string> encode_data(const Data& data) {
  std::string text;
  text.reserve(128);
  auto written = write_data(data, text);
  if (!written) return tl::unexpected(std::move(written.error()));
  return text;
}

std::string_view data_name(const Data& data) {
  return data::kNames[data.index()];
}

}  // namespace libvelmoran::ipc
