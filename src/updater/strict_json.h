// Reads one whole JSON document as a record by the updater's strict rules:
// every listed member present once, unknown members skipped, the record also
// accepted as an array of its members in order, and nothing but white space
// after it. Built on the IPC message readers, which follow the same rules.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <libvelmoran/ipc/codec.h>

namespace libvelmoran::updater::strict_json {

template <class T>
tl::expected<T, std::string> read_document(std::string_view text, std::string_view record_name) {
  ipc::json::Cursor cursor(text, ipc::json::Mode::Direct);
  T value{};
  if (!ipc::codec::read(cursor, value)) {
    return tl::unexpected(fmt::format("{} while reading {} at offset {}",
                                      cursor.why() ? cursor.why() : "invalid", record_name,
                                      cursor.error_offset()));
  }
  if (cursor.peek() != -1) return tl::unexpected(fmt::format("trailing characters after {}", record_name));
  return value;
}

}  // namespace libvelmoran::updater::strict_json
