// The messages exchanged with a rendezvous server: one envelope per payload,
// holding one member message, in the Protocol Buffers binary encoding (proto3).
// The codec is our own and stricter than the usual libraries: a member or nested
// message that appears twice replaces the first instead of merging into it, and a
// 32-bit field whose varint is out of range fails the parse.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace vumo_common {

// Text and bytes fields are both held as std::string; unknown_fields keeps the
// raw fields a reader did not know, written out again after the known ones.

struct NumberAndTextList {
  std::int32_t number = 0;
  std::vector<std::string> texts;
  std::string unknown_fields;
  bool operator==(const NumberAndTextList&) const = default;
};

struct HttpHeaderField {
  std::string name;
  std::string value;
  std::string unknown_fields;
  bool operator==(const HttpHeaderField&) const = default;
};

// Member 20, sent by the NAT test.
struct NatProbe {
  std::int32_t serial = 0;
  std::string unknown_fields;
  bool operator==(const NatProbe&) const = default;
};

// Member 21, the server's answer to a NatProbe.
struct NatProbeReply {
  std::int32_t value = 0;
  std::optional<NumberAndTextList> list;
  std::string unknown_fields;
  bool operator==(const NatProbeReply&) const = default;
};

// Member 25, both directions of the key exchange.
struct KeyExchangeData {
  std::vector<std::string> keys;
  std::uint32_t version = 0;
  std::string signed_params;
  std::string unknown_fields;
  bool operator==(const KeyExchangeData&) const = default;
};

// Member 27, an API request carried over the rendezvous connection.
struct RelayedHttpRequest {
  std::string method;
  std::string path;  // the URL's path and query
  std::vector<HttpHeaderField> headers;
  std::string body;
  std::string unknown_fields;
  bool operator==(const RelayedHttpRequest&) const = default;
};

// Member 28, the answer to a RelayedHttpRequest.
struct RelayedHttpResponse {
  std::int32_t status = 0;
  std::vector<HttpHeaderField> headers;
  std::string body;
  std::string error;
  std::string unknown_fields;
  bool operator==(const RelayedHttpResponse&) const = default;
};

// Any member the service neither builds nor reads; kept whole so that it
// serialises again as it was parsed.
class WireMessage;
struct OtherMember {
  std::uint32_t field = 0;
  std::shared_ptr<const WireMessage> message;
  bool operator==(const OtherMember& other) const;
};

struct RendezvousEnvelope {
  std::variant<std::monostate, NatProbe, NatProbeReply, KeyExchangeData, RelayedHttpRequest,
               RelayedHttpResponse, OtherMember>
      member;
  std::string unknown_fields;
  bool operator==(const RendezvousEnvelope&) const = default;

  // The member's field number in the envelope, 0 when none is set.
  std::uint32_t member_field() const;
  template <class T>
  const T* get() const {
    return std::get_if<T>(&member);
  }
};

// The names other parts of the service use for the same messages.
using RendezvousMessage = RendezvousEnvelope;
using HttpProxyRequest = RelayedHttpRequest;
using HttpProxyResponse = RelayedHttpResponse;
using HttpHeader = HttpHeaderField;

struct RendezvousParseError {
  std::string message;
};

std::vector<std::uint8_t> serialize_rendezvous_message(const RendezvousEnvelope& envelope);
tl::expected<RendezvousEnvelope, RendezvousParseError> parse_rendezvous_message(
    std::span<const std::uint8_t> payload);

}  // namespace vumo_common
