// Rendezvous message parser on arbitrary payloads: no crash, and whatever parses
// serialises to a canonical form that parses back to the same bytes.
#include <vumo_common/rendezvous.h>

#include <cstdlib>

using namespace vumo_common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = parse_rendezvous_message(std::span(data, size));
  if (!parsed) return 0;
  const auto canonical = serialize_rendezvous_message(*parsed);
  auto again = parse_rendezvous_message(canonical);
  if (!again || !(*again == *parsed)) std::abort();
  if (serialize_rendezvous_message(*again) != canonical) std::abort();
  return 0;
}
