#include <vumo_common/rendezvous.h>

#include <gtest/gtest.h>

#include "support/hex.h"

namespace vumo_common {
namespace {

using testing_support::from_hex;
using testing_support::to_hex;

std::string hex_of(const RendezvousEnvelope& envelope) {
  return to_hex(serialize_rendezvous_message(envelope));
}

RendezvousEnvelope with(auto member) {
  RendezvousEnvelope envelope;
  envelope.member = std::move(member);
  return envelope;
}

TEST(RendezvousMessages, SerialiseByteExact) {
  struct Case {
    const char* name;
    RendezvousEnvelope envelope;
    const char* hex;
  };
  const Case cases[] = {
      {"no member", {}, ""},
      {"probe with serial 0 is still written", with(NatProbe{0}), "A2 01 00"},
      {"negative int32 takes ten bytes", with(NatProbe{-1}), "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"empty key exchange", with(KeyExchangeData{}), "CA 01 00"},
      {"version 0 is left out", with(KeyExchangeData{{"ab"}, 0, "", ""}), "CA 01 04 0A 02 61 62"},
      {"two keys and version 1", with(KeyExchangeData{{"a", "b"}, 1, "", ""}),
       "CA 01 08 0A 01 61 0A 01 62 10 01"},
      {"relayed request", with(RelayedHttpRequest{"POST", "/a", {{"k", "v", ""}}, "{}", ""}),
       "DA 01 16 0A 04 50 4F 53 54 12 02 2F 61 1A 06 0A 01 6B 12 01 76 22 02 7B 7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(c.envelope), c.hex) << c.name;
}

TEST(RendezvousMessages, EveryUsedMemberRoundTrips) {
  const RendezvousEnvelope envelopes[] = {
      with(NatProbe{-123456, ""}),
      with(NatProbeReply{40000, NumberAndTextList{7, {"x", "", "yz"}, ""}, ""}),
      with(NatProbeReply{0, NumberAndTextList{}, ""}),  // an empty nested message stays present
      with(KeyExchangeData{{std::string(96, '\xAB'), std::string("\0\x01", 2)}, 4294967295u, "params", ""}),
      with(RelayedHttpRequest{"POST",
                              "/api/x?a=1",
                              {{"Content-Type", "application/json", ""}, {"a", "b: c", ""}},
                              std::string("\0body", 5),
                              ""}),
      with(RelayedHttpResponse{-500, {{"h", "v", ""}}, "\xFF\xFE", "caf\xC3\xA9", ""}),
  };
  for (const auto& envelope : envelopes) {
    const auto bytes = serialize_rendezvous_message(envelope);
    auto parsed = parse_rendezvous_message(bytes);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, envelope) << to_hex(bytes);
    EXPECT_EQ(parsed->member_field(), envelope.member_field());
  }
}

// Accepted payloads and the canonical form they serialise to again.
TEST(RendezvousMessages, ParseRulesShowInTheCanonicalForm) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"empty payload has no member", "", ""},
      {"last member wins", "CA 01 03 0A 01 41 AA 01 02 08 07", "AA 01 02 08 07"},
      {"a member twice is not merged", "CA 01 03 0A 01 41 CA 01 03 0A 01 42", "CA 01 03 0A 01 42"},
      {"a nested message twice is not merged", "AA 01 0C 12 03 12 01 61 12 05 08 05 12 01 62",
       "AA 01 07 12 05 08 05 12 01 62"},
      {"same in a member nobody reads", "4A 06 42 02 08 05 42 00", "4A 02 42 00"},
      {"ten-byte negative int32", "A2 01 0B 08 FE FF FF FF FF FF FF FF FF 01",
       "A2 01 0B 08 FE FF FF FF FF FF FF FF FF 01"},
      {"largest int32", "A2 01 06 08 FF FF FF FF 07", "A2 01 06 08 FF FF FF FF 07"},
      {"largest uint32", "CA 01 06 10 FF FF FF FF 0F", "CA 01 06 10 FF FF FF FF 0F"},
      {"unknown field goes after the known ones", "CA 01 05 48 2A 0A 01 41", "CA 01 05 0A 01 41 48 2A"},
      {"known number with another wire type is unknown", "CA 01 04 12 02 61 62", "CA 01 04 12 02 61 62"},
      {"unknown group is kept", "CA 01 04 7B 08 01 7C", "CA 01 04 7B 08 01 7C"},
      {"unknown fixed widths are kept", "CA 01 0E 09 01 02 03 04 05 06 07 08 0D 01 02 03 04",
       "CA 01 0E 09 01 02 03 04 05 06 07 08 0D 01 02 03 04"},
      {"envelope fields go after the member", "08 01 A2 01 00", "A2 01 00 08 01"},
      {"oneof inside a member follows the regular fields", "5A 05 28 00 62 01 78", "5A 05 62 01 78 28 00"},
      {"the later oneof field replaces the earlier", "5A 04 28 05 30 01", "5A 02 30 01"},
      {"bytes need not be UTF-8", "E2 01 03 1A 01 FF", "E2 01 03 1A 01 FF"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rendezvous_message(from_hex(c.in));
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(hex_of(*parsed), c.out) << c.name;
  }
}

TEST(RendezvousMessages, MemberIsReadIntoItsType) {
  auto kx = parse_rendezvous_message(from_hex("CA 01 0B 0A 01 41 0A 01 42 10 02 1A 01 43"));
  ASSERT_TRUE(kx);
  ASSERT_TRUE(kx->get<KeyExchangeData>());
  EXPECT_EQ(kx->get<KeyExchangeData>()->keys, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(kx->get<KeyExchangeData>()->version, 2u);
  EXPECT_EQ(kx->get<KeyExchangeData>()->signed_params, "C");

  auto other = parse_rendezvous_message(from_hex("8A 01 03 0A 01 41"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->member_field(), 17u);
  EXPECT_FALSE(other->get<KeyExchangeData>());
}

TEST(RendezvousMessages, MalformedPayloadsFail) {
  struct Case {
    const char* name;
    const char* in;
  };
  const Case cases[] = {
      {"wire type 6", "0E"},
      {"wire type 7", "A2 01 01 0F"},
      {"field number 0", "02 00"},
      {"truncated varint", "A2 01 02 08 80"},
      {"length past the end", "A2 01 05 08 01"},
      {"member length past the end", "CA 01 03 0A 05 41"},
      {"varint of eleven bytes", "A2 01 0C 08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"varint above 64 bits", "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 02"},
      {"int32 of 2^31", "A2 01 06 08 80 80 80 80 08"},
      {"int32 of 2^32 + 5", "A2 01 06 08 85 80 80 80 10"},
      {"int32 below its range", "A2 01 0B 08 FF FF FF FF F7 FF FF FF FF 01"},
      {"int32 out of range in a member nobody reads", "82 01 06 08 80 80 80 80 08"},
      {"uint32 of 2^32", "CA 01 06 10 80 80 80 80 10"},
      {"invalid UTF-8", "E2 01 03 22 01 FF"},
      {"overlong UTF-8 in a member nobody reads", "8A 01 04 0A 02 C0 80"},
      {"UTF-8 surrogate", "8A 01 05 0A 03 ED A0 80"},
      {"truncated UTF-8", "8A 01 03 0A 01 E2"},
      {"stray end of group", "0C"},
      {"unterminated group", "0B 08 01"},
      {"group closed by another field", "0B 14"},
      {"truncated fixed64", "09 01 02"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rendezvous_message(from_hex(c.in));
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

TEST(RendezvousMessages, NestingIsLimitedToAHundredLevels) {
  auto nested_groups = [](int levels) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(levels), 0x0B);  // start group, field 1
    bytes.insert(bytes.end(), static_cast<std::size_t>(levels), 0x0C);        // end group, field 1
    return bytes;
  };
  EXPECT_TRUE(parse_rendezvous_message(nested_groups(100)));
  EXPECT_FALSE(parse_rendezvous_message(nested_groups(101)));
}

}  // namespace
}  // namespace vumo_common
