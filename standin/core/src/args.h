// Arguments of a call, taken out of the records the UI filled. The records are freed as they
// are read: the core owns them from the moment of the call.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <core_abi/value_object.h>

namespace standin_core {

// monostate: a null record (an optional text of none, or a missing record).
// Texts are std::string, bytes and session ids byte vectors, every signed integer int64_t and
// every unsigned one uint64_t.
using Arg = std::variant<std::monostate, bool, int64_t, uint64_t, std::string, std::vector<uint8_t>,
                         std::vector<std::string>, std::vector<int32_t>>;
using Args = std::vector<Arg>;

Arg takeText(wire_uint_8_list* record);
Arg takeBytes(wire_uint_8_list* record);
Arg takeTextList(wire_StringList* record);
Arg takeInt32List(wire_int_32_list* record);

// The canonical text of a 16-byte session id ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx").
std::string sessionIdText(const std::vector<uint8_t>& bytes);

// Argument records handed out and not yet taken back (a leak shows here).
int64_t argumentRecordsOutstanding();

}  // namespace standin_core
