// The IPC message reader on arbitrary payloads, mostly with the tag first: no
// crash, and whatever it reads the writer writes as one text that reads back to
// the same value and is written again unchanged.
#include <libvelmoran/ipc/message.h>

#include <cstdlib>
#include <string_view>

using namespace libvelmoran::ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = decode_data(text);
  if (!read) return 0;
  auto written = encode_data(*read);
  if (!written) return 0;  // a text or layout key the writer refuses
  auto again = decode_data(*written);
  if (!again || !(*again == *read)) std::abort();
  auto rewritten = encode_data(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
