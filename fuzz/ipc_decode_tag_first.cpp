// The IPC message reader on arbitrary payloads, mostly with the tag first: no
// crash, and whatever it reads the writer writes as one text that reads back to
// the same value and is written again unchanged.
#include <libvelmoran/ipc/message.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

using namespace libvelmoran::ipc;

// A cursor position beyond the float range reads as infinite, which is written as
// null and then refused: the one value peers know not to survive the writer.
static bool non_finite_cursor(const Data& d) {
  const auto* board = std::get_if<data::Whiteboard>(&d);
  const auto* cursor = board ? std::get_if<custom_event::Cursor>(&board->c.second) : nullptr;
  return cursor && !(std::isfinite(cursor->c.x) && std::isfinite(cursor->c.y));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = decode_data(text);
  if (!read) return 0;
  auto written = encode_data(*read);
  if (!written || non_finite_cursor(*read)) return 0;
  auto again = decode_data(*written);
  if (!again || !(*again == *read)) std::abort();
  auto rewritten = encode_data(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
