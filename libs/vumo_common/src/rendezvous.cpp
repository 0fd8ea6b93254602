/*
 * Reads and writes rendezvous messages in Protocol Buffers wire format, driven by constant tables
 * instead of generated classes. Parsing fills a generic WireMessage tree from the payload
 * according to its schema; the members handled here then become typed structs through visit and
 * load, and the others stay generic inside OtherMember. Serialising goes the other way through
 * store, to_wire and put_message. Fields a schema does not know are kept as raw bytes at each
 * level and written back, so they survive a round trip.
 */
#include "rendezvous.h"

#include "protobuf_wire.h"
#include "utf8.h"

#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace vumo_common {

// ---- Schema: what each message holds, by field number ----

enum class Kind : std::uint8_t { Int32, Uint32, Int64, Bool, String, Bytes, Message };

// Declared ahead because a field points to the schema of its nested message, while that schema in
// turn holds fields.
struct MessageSchema;

struct FieldSchema {
  std::uint32_t number;
  Kind kind;
  bool repeated = false;
  // Members of a oneof exclude each other. A message has a single oneof_index, so a schema can
  // describe one oneof group at most.
  bool oneof = false;
  // Set for Kind::Message and null for the other kinds; parse_known dereferences it without a
  // check.
  const MessageSchema* message = nullptr;
};

struct MessageSchema {
  std::span<const FieldSchema> fields;  // ascending field numbers

  // A linear search, enough for tables this short. The result also indexes WireMessage::values,
  // and -1 marks a field to be treated as unknown.
  int index_of(std::uint32_t number) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].number == number) return static_cast<int>(i);
    }
    return -1;
  }
};

namespace {

constexpr FieldSchema i32(std::uint32_t n) {
  return {n, Kind::Int32};
}
constexpr FieldSchema u32(std::uint32_t n) {
  return {n, Kind::Uint32};
}
constexpr FieldSchema i64(std::uint32_t n) {
  return {n, Kind::Int64};
}
constexpr FieldSchema boolean(std::uint32_t n) {
  return {n, Kind::Bool};
}
constexpr FieldSchema str(std::uint32_t n) {
  return {n, Kind::String};
}
constexpr FieldSchema bytes(std::uint32_t n) {
  return {n, Kind::Bytes};
}
// Stores the schema's address, so the schema must have static storage, as the constants below do.
constexpr FieldSchema msg(std::uint32_t n, const MessageSchema& schema) {
  return {n, Kind::Message, false, false, &schema};
}
// Works on a copy and returns it, so the wrappers nest around any field builder, as in
// repeated(msg(3, kHttpHeader)). Scalars are never marked repeated in these tables, and
// parse_known has no case for it.
constexpr FieldSchema repeated(FieldSchema f) {
  f.repeated = true;
  return f;
}
constexpr FieldSchema oneof(FieldSchema f) {
  f.oneof = true;
  return f;
}

constexpr FieldSchema kSingleInt64Fields[] = {i64(1)};
constexpr MessageSchema kSingleInt64{kSingleInt64Fields};
constexpr FieldSchema kSingleTextFields[] = {str(1)};
constexpr MessageSchema kSingleText{kSingleTextFields};
// Serves twice: as member 14 of the envelope and as the list nested in a NAT probe reply.
constexpr FieldSchema kNumberAndTextListFields[] = {i32(1), repeated(str(2))};
constexpr MessageSchema kNumberAndTextList{kNumberAndTextListFields};
constexpr FieldSchema kHttpHeaderFields[] = {str(1), str(2)};
constexpr MessageSchema kHttpHeader{kHttpHeaderFields};

constexpr FieldSchema kMember6[] = {str(1), i32(2), bytes(100)};
constexpr FieldSchema kMember7[] = {boolean(2), bytes(100)};
constexpr FieldSchema kMember8[] = {str(1), i32(2),     str(3), i32(4),    str(5),  str(6),
                                    i32(7), boolean(8), i32(9), bytes(10), str(11), str(12)};
constexpr FieldSchema kMember9[] = {
    bytes(1), str(2), i32(3), i32(4), boolean(5), i32(6), bytes(7), msg(8, kSingleInt64), msg(9, kSingleText),
    str(10)};
constexpr FieldSchema kMember10[] = {bytes(1), str(2), str(3), i32(4), str(5), i32(6), bytes(7), str(8)};
constexpr FieldSchema kMember11[] = {bytes(1),      bytes(2),          i32(3),    str(4),
                                     oneof(i32(5)), oneof(boolean(6)), str(7),    i32(8),
                                     boolean(9),    i32(10),           bytes(11), str(12)};
constexpr FieldSchema kMember12[] = {bytes(1), str(2), bytes(3), msg(4, kSingleInt64), msg(5, kSingleText)};
constexpr FieldSchema kMember13[] = {bytes(1), bytes(2), str(3), str(4), str(5), bytes(6)};
constexpr FieldSchema kMember15[] = {str(1), bytes(2), bytes(3), str(4), boolean(5), bytes(100)};
constexpr FieldSchema kMember16[] = {i32(1), i32(2), bytes(100)};
constexpr FieldSchema kMember17[] = {str(1)};
constexpr FieldSchema kMember18[] = {str(1),
                                     str(2),
                                     bytes(3),
                                     str(4),
                                     boolean(5),
                                     str(6),
                                     i32(7),
                                     str(8),
                                     msg(9, kSingleInt64),
                                     msg(10, kSingleText),
                                     str(11)};
// Gaps in the numbering, such as 8 here, are allowed: such a field is skipped and kept as unknown.
constexpr FieldSchema kMember19[] = {bytes(1), str(2), str(3),    oneof(str(4)), oneof(bytes(5)), str(6),
                                     str(7),   i32(9), bytes(10), i32(11),       str(12)};
constexpr FieldSchema kNatProbeFields[] = {i32(1)};
constexpr FieldSchema kNatProbeReplyFields[] = {i32(1), msg(2, kNumberAndTextList)};
constexpr FieldSchema kMember22[] = {str(1), str(2), str(3), str(4), str(5), str(6), str(7)};
constexpr FieldSchema kMember23[] = {str(1), repeated(str(2))};
constexpr FieldSchema kMember24[] = {bytes(1)};
constexpr FieldSchema kKeyExchangeFields[] = {repeated(bytes(1)), u32(2), bytes(3)};
constexpr FieldSchema kMember26[] = {str(1)};
constexpr FieldSchema kRelayedRequestFields[] = {str(1), str(2), repeated(msg(3, kHttpHeader)), bytes(4)};
constexpr FieldSchema kRelayedResponseFields[] = {i32(1), repeated(msg(2, kHttpHeader)), bytes(3), str(4)};
constexpr FieldSchema kMember29[] = {str(1), bytes(2), str(3), str(4)};
constexpr FieldSchema kMember100[] = {str(1), str(2), bytes(3), bytes(4), bytes(5), bytes(6)};
constexpr FieldSchema kMember101[] = {boolean(1)};

constexpr MessageSchema kNatProbe{kNatProbeFields};
constexpr MessageSchema kNatProbeReply{kNatProbeReplyFields};
constexpr MessageSchema kKeyExchange{kKeyExchangeFields};
constexpr MessageSchema kRelayedRequest{kRelayedRequestFields};
constexpr MessageSchema kRelayedResponse{kRelayedResponseFields};

// Runs in parallel with kMemberNumbers: the entry at index 14 is the NAT probe and gets number 20.
// Insert a member at the same position in both lists.
constexpr MessageSchema kMembers[] = {
    {kMember6},
    {kMember7},
    {kMember8},
    {kMember9},
    {kMember10},
    {kMember11},
    {kMember12},
    {kMember13},
    {kNumberAndTextListFields},
    {kMember15},
    {kMember16},
    {kMember17},
    {kMember18},
    {kMember19},
    {kNatProbeFields},
    {kNatProbeReplyFields},
    {kMember22},
    {kMember23},
    {kMember24},
    {kKeyExchangeFields},
    {kMember26},
    {kRelayedRequestFields},
    {kRelayedResponseFields},
    {kMember29},
    {kMember100},
    {kMember101},
};
constexpr std::uint32_t kMemberNumbers[] = {6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,  18,
                                            19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 100, 101};
// Checks only that the counts match; the order of the two lists has to be kept by hand.
static_assert(std::size(kMembers) == std::size(kMemberNumbers));

// Builds the envelope's field table at compile time. Every member is a message in one oneof, so an
// envelope holds one member at a time.
constexpr auto make_envelope_fields() {
  std::array<FieldSchema, std::size(kMembers)> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = oneof(msg(kMemberNumbers[i], kMembers[i]));
  return fields;
}
constexpr auto kEnvelopeFields = make_envelope_fields();
constexpr MessageSchema kEnvelope{kEnvelopeFields};

// Shared by nested messages and skipped groups. The envelope is level 0, and a value that would
// open level 101 is refused, which bounds the recursion on hostile or broken input.
constexpr int kMaxDepth = 100;

}  // namespace

// ---- Generic message: values by schema index ----

struct WireValue {
  // Which of these members is in use follows from the field's schema; the others stay at their
  // defaults.
  std::uint64_t scalar = 0;  // int32 held sign-extended, bool as 0 or 1
  std::string text;
  std::vector<std::string> texts;
  // Null when the field was absent, which differs from a present but empty message. The pointer
  // also lets a message contain another of its own type, and makes the value move-only.
  std::unique_ptr<WireMessage> message;
  std::vector<WireMessage> messages;
};

// One parsed or to-be-written message. values has one slot per schema field, in table order, so an
// index from index_of fits both.
class WireMessage {
 public:
  explicit WireMessage(const MessageSchema& schema) : schema(&schema), values(schema.fields.size()) {}

  // The number must be in the schema: index_of's -1 would turn into a huge index.
  WireValue& value(std::uint32_t number) {
    return values[static_cast<std::size_t>(schema->index_of(number))];
  }
  const WireValue& value(std::uint32_t number) const {
    return values[static_cast<std::size_t>(schema->index_of(number))];
  }

  // Not owned; it points to one of the constant tables.
  const MessageSchema* schema;
  std::vector<WireValue> values;
  // Index, not field number, of the oneof field now set; -1 when none is.
  int oneof_index = -1;
  // Raw bytes of unknown fields, tags included, in the order they arrived.
  std::string unknown;
};

namespace {

using protobuf_wire::Cursor;
using protobuf_wire::put_bytes;
using protobuf_wire::put_tag;
using protobuf_wire::put_varint;
using protobuf_wire::read_varint;

// ---- Parsing ----

struct Failure {
  std::string message;
};

// Wire type 2 is a length followed by that many bytes, 0 a varint. The kinds in these tables need
// no others.
constexpr std::uint32_t wire_type_of(Kind kind) {
  switch (kind) {
    case Kind::String:
    case Kind::Bytes:
    case Kind::Message:
      return 2;
    default:
      return 0;
  }
}

// Splits a tag into field number and wire type: bytes A2 01 decode to 162, which is field 20 with
// type 2. Failures throughout the parser use the comma operator, which stores the message and then
// returns false.
bool read_tag(Cursor& c, std::uint32_t& number, std::uint32_t& wire, Failure& failure) {
  std::uint64_t tag;
  if (!read_varint(c, tag)) return failure = {"invalid varint"}, false;
  if (tag > std::numeric_limits<std::uint32_t>::max()) return failure = {"invalid tag value"}, false;
  number = static_cast<std::uint32_t>(tag >> 3);
  wire = static_cast<std::uint32_t>(tag & 7);
  if (number == 0) return failure = {"invalid field number 0"}, false;
  // Types 0 to 5 pass, including the end-of-group type 4, which skip_value judges because it knows
  // whether a group is open.
  if (wire > 5) return failure = {"invalid wire type " + std::to_string(wire)}, false;
  return true;
}

bool read_length_delimited(Cursor& c, std::string_view& out, Failure& failure) {
  std::uint64_t length;
  if (!read_varint(c, length)) return failure = {"invalid varint"}, false;
  // Compared with what is left before the cursor moves, so an oversized length can never carry it
  // past the end.
  if (length > c.left()) return failure = {"buffer underflow"}, false;
  // A view into the payload, not a copy; callers that keep the data must copy it.
  out = {reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(length)};
  c.p += length;
  return true;
}

// Steps over one value of a field nobody knows; groups are followed to their end.
bool skip_value(Cursor& c, std::uint32_t number, std::uint32_t wire, int depth, Failure& failure) {
  std::uint64_t ignored;
  std::string_view slice;
  switch (wire) {
    case 0:
      if (!read_varint(c, ignored)) return failure = {"invalid varint"}, false;
      return true;
    case 1:
    // Fixed-width values: 8 bytes for type 1, 4 bytes for type 5.
    case 5: {
      const std::size_t width = wire == 1 ? 8 : 4;
      if (c.left() < width) return failure = {"buffer underflow"}, false;
      c.p += width;
      return true;
    }
    case 2:
      return read_length_delimited(c, slice, failure);
    case 3: {
      if (depth + 1 > kMaxDepth) return failure = {"recursion limit reached"}, false;
      // A group has no length, so its fields are skipped one by one until an end tag. That tag
      // must carry the group's own number, which also catches groups closed in the wrong order.
      for (;;) {
        if (c.p == c.end) return failure = {"unterminated group"}, false;
        std::uint32_t inner_number, inner_wire;
        if (!read_tag(c, inner_number, inner_wire, failure)) return false;
        if (inner_wire == 4) {
          if (inner_number != number) return failure = {"unexpected end group tag"}, false;
          return true;
        }
        if (!skip_value(c, inner_number, inner_wire, depth + 1, failure)) return false;
      }
    }
    // Only type 4 gets here after read_tag: an end tag with no group open.
    default:
      return failure = {"unexpected end group tag"}, false;
  }
}

// Declared early because parse_known and parse_fields call each other for nested messages.
bool parse_fields(Cursor c, WireMessage& out, int depth, Failure& failure);

// Reads one value whose wire type already matches the schema. A single field that occurs again
// overwrites the earlier value, while a repeated one gains an element.
bool parse_known(Cursor& c, const FieldSchema& field, WireValue& value, int depth, Failure& failure) {
  if (wire_type_of(field.kind) == 0) {
    std::uint64_t v;
    if (!read_varint(c, v)) return failure = {"invalid varint"}, false;
    const auto as_signed = static_cast<std::int64_t>(v);
    switch (field.kind) {
      case Kind::Int32:
        // Negative int32 values travel sign-extended to 64 bits. All 64 bits set is -1 and passes,
        // but 4294967295 is out of range and is refused, not wrapped.
        if (as_signed < std::numeric_limits<std::int32_t>::min() ||
            as_signed > std::numeric_limits<std::int32_t>::max()) {
          return failure = {"int32 out of range in field " + std::to_string(field.number)}, false;
        }
        break;
      case Kind::Uint32:
        if (v > std::numeric_limits<std::uint32_t>::max()) {
          return failure = {"uint32 out of range in field " + std::to_string(field.number)}, false;
        }
        break;
      case Kind::Bool:
        // Any non-zero varint means true; it is stored as 1 and so written back as 1.
        v = v != 0;
        break;
      default:
        break;
    }
    value.scalar = v;
    return true;
  }

  std::string_view slice;
  if (!read_length_delimited(c, slice, failure)) return false;
  if (field.kind == Kind::Message) {
    if (depth + 1 > kMaxDepth) return failure = {"recursion limit reached"}, false;
    // Parsed into a local first, so a failure inside leaves the value untouched.
    WireMessage nested(*field.message);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(slice.data());
    if (!parse_fields({begin, begin + slice.size()}, nested, depth + 1, failure)) return false;
    // A second occurrence replaces the first; it is never merged into it.
    if (field.repeated) {
      value.messages.push_back(std::move(nested));
    } else {
      value.message = std::make_unique<WireMessage>(std::move(nested));
    }
    return true;
  }
  // Only String fields must be UTF-8; Bytes fields take any content.
  if (field.kind == Kind::String && !is_valid_utf8(slice)) {
    return failure = {"invalid UTF-8 in field " + std::to_string(field.number)}, false;
  }
  if (field.repeated) {
    value.texts.emplace_back(slice);
  } else {
    value.text.assign(slice);
  }
  return true;
}

// Reads fields until the cursor reaches the end. The cursor is a copy, so the caller's position
// does not move. On failure the message is left half filled and is of no use.
bool parse_fields(Cursor c, WireMessage& out, int depth, Failure& failure) {
  while (c.p < c.end) {
    // Remembers where the tag begins, so an unknown field can be kept whole, tag and value
    // together.
    const std::uint8_t* start = c.p;
    std::uint32_t number, wire;
    if (!read_tag(c, number, wire, failure)) return false;
    const int index = out.schema->index_of(number);
    // A known number with another wire type counts as unknown: it is skipped and preserved, not
    // treated as an error.
    if (index >= 0 && wire == wire_type_of(out.schema->fields[static_cast<std::size_t>(index)].kind)) {
      const auto i = static_cast<std::size_t>(index);
      const FieldSchema& field = out.schema->fields[i];
      if (field.oneof && out.oneof_index != index) {
        // The last oneof field on the wire wins. The slot of the one before is reset, so no stale
        // value stays behind.
        if (out.oneof_index >= 0) out.values[static_cast<std::size_t>(out.oneof_index)] = WireValue{};
        out.oneof_index = index;
      }
      if (!parse_known(c, field, out.values[i], depth, failure)) return false;
    } else {
      if (!skip_value(c, number, wire, depth, failure)) return false;
      out.unknown.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(c.p - start));
    }
  }
  return true;
}

// ---- Serialising ----

using Out = std::vector<std::uint8_t>;

void put_message(Out& out, const WireMessage& message);

// The length stands before the content and is a varint of varying size, so the content is built in
// its own buffer first.
void put_nested(Out& out, std::uint32_t number, const WireMessage& message) {
  Out nested;
  put_message(nested, message);
  put_tag(out, number, 2);
  put_varint(out, nested.size());
  out.insert(out.end(), nested.begin(), nested.end());
}

// Default values are left out, except for the chosen field of a oneof.
void put_field(Out& out, const FieldSchema& field, const WireValue& value, bool chosen) {
  switch (field.kind) {
    case Kind::Message:
      if (field.repeated) {
        for (const auto& m : value.messages) put_nested(out, field.number, m);
      } else if (value.message) {
        put_nested(out, field.number, *value.message);
      } else if (chosen) {
        // A chosen member without content still goes out with length 0, so the reader can see
        // which member was meant.
        put_bytes(out, field.number, {});
      }
      return;
    case Kind::String:
    case Kind::Bytes:
      if (field.repeated) {
        for (const auto& t : value.texts) put_bytes(out, field.number, t);
      } else if (chosen || !value.text.empty()) {
        put_bytes(out, field.number, value.text);
      }
      return;
    default:
      // A chosen oneof scalar is written even when it is 0, because its presence carries the
      // choice.
      if (chosen || value.scalar != 0) {
        put_tag(out, field.number, 0);
        put_varint(out, value.scalar);
      }
      return;
  }
}

// Writes plain fields in table order, then the chosen oneof field, then the unknown bytes.
// Re-encoding a parsed message can therefore change the order of its fields.
void put_message(Out& out, const WireMessage& message) {
  const auto& fields = message.schema->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].oneof) put_field(out, fields[i], message.values[i], false);
  }
  if (message.oneof_index >= 0) {
    const auto i = static_cast<std::size_t>(message.oneof_index);
    put_field(out, fields[i], message.values[i], true);
  }
  out.insert(out.end(), message.unknown.begin(), message.unknown.end());
}

// ---- Typed messages <-> generic ones ----

template <class F>
void visit(NatProbe& m, F&& f) {
  // Each visit overload pairs field numbers with struct members, and both directions of conversion
  // use it. The numbers must exist in the schema that schema_of returns for the type, and the
  // member types must suit the field kinds.
  f(1, m.serial);
}
template <class F>
void visit(NumberAndTextList& m, F&& f) {
  f(1, m.number);
  f(2, m.texts);
}
template <class F>
void visit(HttpHeaderField& m, F&& f) {
  f(1, m.name);
  f(2, m.value);
}
template <class F>
void visit(NatProbeReply& m, F&& f) {
  f(1, m.value);
  f(2, m.list);
}
template <class F>
void visit(KeyExchangeData& m, F&& f) {
  f(1, m.keys);
  f(2, m.version);
  f(3, m.signed_params);
}
template <class F>
void visit(RelayedHttpRequest& m, F&& f) {
  f(1, m.method);
  f(2, m.path);
  f(3, m.headers);
  f(4, m.body);
}
template <class F>
void visit(RelayedHttpResponse& m, F&& f) {
  f(1, m.status);
  f(2, m.headers);
  f(3, m.body);
  f(4, m.error);
}

// Declared without a body: a type that lacks a specialisation fails to link.
template <class T>
const MessageSchema& schema_of();
template <>
const MessageSchema& schema_of<NatProbe>() {
  return kNatProbe;
}
template <>
const MessageSchema& schema_of<NumberAndTextList>() {
  return kNumberAndTextList;
}
template <>
const MessageSchema& schema_of<HttpHeaderField>() {
  return kHttpHeader;
}
template <>
const MessageSchema& schema_of<NatProbeReply>() {
  return kNatProbeReply;
}
template <>
const MessageSchema& schema_of<KeyExchangeData>() {
  return kKeyExchange;
}
template <>
const MessageSchema& schema_of<RelayedHttpRequest>() {
  return kRelayedRequest;
}
template <>
const MessageSchema& schema_of<RelayedHttpResponse>() {
  return kRelayedResponse;
}

// load and from_wire call each other for nested types, so the template has to be known before the
// overloads.
template <class T>
T from_wire(const WireMessage& w);

void load(const WireValue& v, std::int32_t& x) {
  // Narrowing loses nothing here, because parse_known has already checked the range.
  x = static_cast<std::int32_t>(static_cast<std::int64_t>(v.scalar));
}
void load(const WireValue& v, std::uint32_t& x) {
  x = static_cast<std::uint32_t>(v.scalar);
}
void load(const WireValue& v, std::string& x) {
  x = v.text;
}
void load(const WireValue& v, std::vector<std::string>& x) {
  x = v.texts;
}
template <class M>
void load(const WireValue& v, std::optional<M>& x) {
  // An absent message leaves the optional empty; a present but empty one gives a struct of
  // defaults.
  if (v.message) x = from_wire<M>(*v.message);
}
template <class M>
void load(const WireValue& v, std::vector<M>& x) {
  // Appends, which relies on the freshly made struct in from_wire starting with an empty list.
  for (const auto& m : v.messages) x.push_back(from_wire<M>(m));
}

// Fills a new struct field by field; the member's type selects the load overload. Unknown bytes
// are carried along at this level, and nested messages keep their own.
template <class T>
T from_wire(const WireMessage& w) {
  T typed;
  visit(typed, [&](std::uint32_t number, auto& field) { load(w.value(number), field); });
  typed.unknown_fields = w.unknown;
  return typed;
}

template <class T>
WireMessage to_wire(const T& typed);

void store(WireValue& v, std::int32_t x) {
  // Sign-extends as the wire format asks: -1 becomes 64 set bits and goes out as a ten-byte
  // varint.
  v.scalar = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
}
void store(WireValue& v, std::uint32_t x) {
  v.scalar = x;
}
void store(WireValue& v, const std::string& x) {
  v.text = x;
}
void store(WireValue& v, const std::vector<std::string>& x) {
  v.texts = x;
}
template <class M>
void store(WireValue& v, const std::optional<M>& x) {
  // An empty optional leaves the pointer null, and put_field then writes nothing for it.
  if (x) v.message = std::make_unique<WireMessage>(to_wire(*x));
}
template <class M>
void store(WireValue& v, const std::vector<M>& x) {
  for (const auto& m : x) v.messages.push_back(to_wire(m));
}

// The reverse of from_wire: copies the struct into a message of its schema, ready for put_message.
template <class T>
WireMessage to_wire(const T& typed) {
  WireMessage w(schema_of<T>());
  // visit() only reads through the reference here.
  visit(const_cast<T&>(typed),
        [&](std::uint32_t number, const auto& field) { store(w.value(number), field); });
  w.unknown = typed.unknown_fields;
  return w;
}

// Envelope field number for each typed member. 0 remains for std::monostate, an envelope without a
// member. The numbers must agree with kMemberNumbers and with the switch in
// parse_rendezvous_message.
template <class T>
constexpr std::uint32_t kFieldOf = 0;
template <>
constexpr std::uint32_t kFieldOf<NatProbe> = 20;
template <>
constexpr std::uint32_t kFieldOf<NatProbeReply> = 21;
template <>
constexpr std::uint32_t kFieldOf<KeyExchangeData> = 25;
template <>
constexpr std::uint32_t kFieldOf<RelayedHttpRequest> = 27;
template <>
constexpr std::uint32_t kFieldOf<RelayedHttpResponse> = 28;

// Writes the content alone, without the envelope's tag and length. A null message gives no bytes.
std::vector<std::uint8_t> serialize_member(const OtherMember& member) {
  Out out;
  if (member.message) put_message(out, *member.message);
  return out;
}

}  // namespace

// Compares the serialised form, since the generic tree has no comparison of its own. Unknown bytes
// count too, in the order they were received.
bool OtherMember::operator==(const OtherMember& other) const {
  return field == other.field && serialize_member(*this) == serialize_member(other);
}

std::uint32_t RendezvousEnvelope::member_field() const {
  return std::visit(
      [](const auto& m) -> std::uint32_t {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, OtherMember>) {
          return m.field;
        } else {
          return kFieldOf<T>;
        }
      },
      member);
}

// Writes at most one member and then the envelope's unknown fields. A NAT probe with serial 5
// becomes A2 01 02 08 05: tag for field 20, length 2, then field 1 with value 5. With serial 0 the
// content is empty and A2 01 00 remains.
std::vector<std::uint8_t> serialize_rendezvous_message(const RendezvousEnvelope& envelope) {
  Out out;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return;
        } else if constexpr (std::is_same_v<T, OtherMember>) {
          const auto content = serialize_member(m);
          // put_bytes produces the same tag, length and content as put_nested does for a typed
          // member.
          put_bytes(out, m.field, {reinterpret_cast<const char*>(content.data()), content.size()});
        } else {
          put_nested(out, kFieldOf<T>, to_wire(m));
        }
      },
      envelope.member);
  out.insert(out.end(), envelope.unknown_fields.begin(), envelope.unknown_fields.end());
  return out;
}

tl::expected<RendezvousEnvelope, RendezvousParseError> parse_rendezvous_message(
    std::span<const std::uint8_t> payload) {
  // Starts at depth 0 with the envelope's schema, so the member itself is parsed at depth 1.
  WireMessage wire(kEnvelope);
  Failure failure;
  if (!parse_fields({payload.data(), payload.data() + payload.size()}, wire, 0, failure)) {
    return tl::unexpected(RendezvousParseError{"failed to decode rendezvous message: " + failure.message});
  }
  RendezvousEnvelope envelope;
  envelope.unknown_fields = std::move(wire.unknown);
  // No known member is not an error, and an empty payload ends here too: the envelope keeps
  // std::monostate and any unknown fields.
  if (wire.oneof_index < 0) return envelope;

  const auto index = static_cast<std::size_t>(wire.oneof_index);
  const std::uint32_t field = kEnvelope.fields[index].number;
  // Not null at this point: when parsing succeeds, a set oneof_index means parse_known has stored
  // the nested message.
  auto& member = wire.values[index].message;
  switch (field) {
    case 20:
      envelope.member = from_wire<NatProbe>(*member);
      break;
    case 21:
      envelope.member = from_wire<NatProbeReply>(*member);
      break;
    case 25:
      envelope.member = from_wire<KeyExchangeData>(*member);
      break;
    case 27:
      envelope.member = from_wire<RelayedHttpRequest>(*member);
      break;
    case 28:
      envelope.member = from_wire<RelayedHttpResponse>(*member);
      break;
    default:
      // Members without a typed struct keep their generic tree, which moves into shared ownership
      // as const. The field number goes with it, because serialising needs it for the tag.
      envelope.member = OtherMember{field, std::shared_ptr<const WireMessage>(std::move(member))};
      break;
  }
  return envelope;
}

}  // namespace vumo_common
