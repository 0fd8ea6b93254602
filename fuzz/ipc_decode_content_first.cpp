// The IPC message reader with the content before the tag: the first byte names
// the variant, the rest is the content. No crash; what it reads survives the
// writer; and where the tag-first order of the same content also reads, both give
// the same value.
#include <libvelmoran/ipc/message.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace libvelmoran::ipc;

// A cursor position beyond the float range reads as infinite, which is written as
// null and then refused: the one value peers know not to survive the writer.
static bool non_finite_cursor(const Data& d) {
  const auto* board = std::get_if<data::Whiteboard>(&d);
  const auto* cursor = board ? std::get_if<custom_event::Cursor>(&board->c.second) : nullptr;
  return cursor && !(std::isfinite(cursor->c.x) && std::isfinite(cursor->c.y));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string name(data::kNames[data[0] % data::kNames.size()]);
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  auto read = decode_data("{\"c\":" + content + ",\"t\":\"" + name + "\"}");
  if (!read) return 0;
  auto tag_first = decode_data("{\"t\":\"" + name + "\",\"c\":" + content + "}");
  if (tag_first && !(*tag_first == *read)) std::abort();
  auto written = encode_data(*read);
  if (!written || non_finite_cursor(*read)) return 0;
  auto again = decode_data(*written);
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
