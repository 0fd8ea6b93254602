/*
 * Converts messages between payload text and Data, putting whole-text checks and error texts
 * around codec::read() and codec::write(). It also fills a pushed configuration from the stored
 * one wherever a member was not given.
 */
#include "message.h"

#include <fmt/format.h>

#include <vumo_common/utf8.h>

#include "codec.h"

namespace libvelmoran::ipc {

tl::expected<Data, std::string> decode_data(std::string_view payload) {
  // Must come first: the cursor passes raw string bytes through unchecked and relies on this.
  if (!vumo_common::is_valid_utf8(payload)) return tl::unexpected(std::string("payload is not valid UTF-8"));
  json::Cursor cursor(payload, json::Mode::Direct);
  Data data;
  if (!codec::read(cursor, data)) {
    return tl::unexpected(fmt::format("{} at byte {}", cursor.why(), cursor.error_offset()));
  }
  // Blanks after the message are accepted, since peek() consumes them; another byte is an error.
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
  // Cuts off the partial message, so that after a failure `out` holds just what it held before.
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

namespace {

template <class T>
void keep_members(const T& stored, T& pushed, MemberSet given) {
  using Codec = codec::Codec<T>;
  Codec::for_field([&](auto i) {
    const auto& f = std::get<i.value>(RecordTraits<T>::fields);
    // Bit i of `given` stands for entry i of RecordTraits<T>::fields, so whoever fills the set
    // must count in that order.
    if (!given.test(i.value)) pushed.*(f.member) = stored.*(f.member);
    return true;
  });
}

}  // namespace

void keep_members_not_given(const vumo_common::config::Config& stored, vumo_common::config::Config& pushed,
                            MemberSet given) {
  keep_members(stored, pushed, given);
}

void keep_members_not_given(const vumo_common::config::Config2& stored, vumo_common::config::Config2& pushed,
                            MemberSet given) {
  keep_members(stored, pushed, given);
}

std::string_view data_name(const Data& data) {
  // The names must stand in the order of the variant's alternatives.
  return data::kNames[data.index()];
}

}  // namespace libvelmoran::ipc
