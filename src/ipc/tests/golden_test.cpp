// Runs the golden table both ways round and checks that it covers the catalogue.
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libvelmoran/ipc/json_cursor.h>
#include <libvelmoran/ipc/message.h>

#include "golden_cases.h"

namespace libvelmoran::ipc {
namespace {

using testing::golden_cases;

// The same text with the top-level "c" member moved in front of the "t" member;
// nothing when the text has no such pair (or cannot be split into members).
std::optional<std::string> content_first_twin(std::string_view text) {
  json::Cursor cursor(text, json::Mode::Direct);
  bool more;
  if (cursor.peek() != '{' || !cursor.begin_object() || !cursor.object_first(more)) return std::nullopt;
  // `text` is a view into the caller's string covering the key, colon and value, so it lives only
  // as long as that string; `name` is an owned copy.
  struct Member {
    std::string name;
    std::string_view text;
  };
  std::vector<Member> members;
  while (more) {
    // The result is dropped: the call matters for where it leaves the cursor, because `start` is
    // taken right after it.
    cursor.peek();
    const char* start = cursor.pos();
    std::string_view name;
    if (!cursor.key(name)) return std::nullopt;
    std::string key(name);
    if (!cursor.skip()) return std::nullopt;
    // The slice is cut before `object_next` moves on, so it carries no separator; the twin puts
    // its own commas between members.
    members.push_back({key, std::string_view(start, static_cast<std::size_t>(cursor.pos() - start))});
    if (!cursor.object_next(more)) return std::nullopt;
  }
  // A non-negative peek here means something follows the closing brace; such a text gets no twin.
  if (cursor.peek() >= 0) return std::nullopt;
  std::size_t tag = members.size(), content = members.size();
  // Walking backwards leaves the first place of a repeated name: with "t" at 0 and 2, `tag` ends
  // as 0. A name that is missing keeps `members.size()`.
  for (std::size_t k = members.size(); k-- > 0;) {
    if (members[k].name == "t") tag = k;
    if (members[k].name == "c") content = k;
  }
  // The first test catches a missing tag as well as content that already leads; the second catches
  // missing content. For {"t":"X"}, tag is 0 and content is 1, the member count, so there is no
  // twin.
  if (tag >= content || content == members.size()) return std::nullopt;
  std::string twin = "{" + std::string(members[content].text);
  // The other members keep their order, later duplicates included: {"t":"A","x":1,"c":2} becomes
  // {"c":2,"t":"A","x":1}.
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k != content) twin += "," + std::string(members[k].text);
  }
  return twin + "}";
}

// A null `expected` means the text must be refused. The ASSERT leaves only this helper, before
// `*got` is touched, so the calling test goes on with its next case.
void expect_reads_as(std::string_view text, const std::optional<Data>& expected) {
  auto got = decode_data(text);
  if (!expected) {
    EXPECT_FALSE(got.has_value()) << "accepted, expected a refusal";
    return;
  }
  ASSERT_TRUE(got.has_value()) << "refused: " << got.error();
  EXPECT_EQ(data_name(*got), data_name(*expected));
  EXPECT_TRUE(*got == *expected) << "read a different value";
}

TEST(GoldenTable, TagFirstReadsAndRewrites) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.text);
    expect_reads_as(c.text, c.value);
    // A refused case has no value to write, so its check ends here.
    if (!c.value) continue;
    auto written = encode_data(*c.value);
    // Unlike a failure inside `expect_reads_as`, this one ends the whole test, leaving later cases
    // unrun.
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.written.empty() ? c.text : c.written);
    // What the writer makes reads back as the same value.
    expect_reads_as(*written, c.value);
  }
}

TEST(GoldenTable, ContentFirstReadsTheSame) {
  int twins = 0;
  for (const auto& c : golden_cases()) {
    auto twin = content_first_twin(c.text);
    if (!twin) continue;
    ++twins;
    SCOPED_TRACE(*twin);
    // The outer optional says whether the twin differs at all, the inner one what it reads as; an
    // outer value holding nullopt means the twin is refused.
    expect_reads_as(*twin, c.content_first ? *c.content_first : c.value);
  }
  // Guards against an empty pass: if the splitter returned nothing for every text, the loop would
  // check nothing and still succeed.
  EXPECT_GT(twins, 250);
}

// Peers rely on this: a position beyond the float range reads as infinite, is
// written as null, and that text is refused.
TEST(GoldenTable, CursorBeyondTheFloatRangeIsWrittenAsNull) {
  // The largest finite float is about 3.4e38, so 1e39 and -3.5e38 both fall outside, one on each
  // side.
  const auto read = decode_data(
      R"({"t":"Whiteboard","c":["",{"t":"Cursor","c":{"x":1e39,"y":-3.5e38,"argb":0,"btns":0,"text":""}}]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto written = encode_data(*read);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(
      *written,
      R"({"t":"Whiteboard","c":["",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":null,"argb":0,"btns":0,)"
      R"("text":""}}]})");
  EXPECT_FALSE(decode_data(*written).has_value());
}

template <class Union>
void note(std::vector<bool>& seen, const Union& value) {
  // Sized on first use, so a union that no case reaches stays empty and fails the size check in
  // `all`.
  if (seen.empty()) seen.resize(std::variant_size_v<Union>);
  seen[value.index()] = true;
}

TEST(GoldenTable, CoversEveryVariantOfEveryUnion) {
  std::vector<bool> data, fs, keyboard, response, mouse, control, portable, event;
  std::bitset<3> privacy;
  // Enumerator values serve as bit positions here and in `buttons`, so they must stay below the
  // size of the name table; `set` throws beyond it.
  std::bitset<kKeyNames.size()> keys;
  std::bitset<kMouseButtonNames.size()> buttons;
  auto visit = [&](const Data& d) {
    note(data, d);
    if (auto* m = std::get_if<data::FS>(&d)) note(fs, m->c);
    if (auto* m = std::get_if<data::Keyboard>(&d)) {
      note(keyboard, m->c);
      std::visit(
          [&](const auto& k) {
            if constexpr (std::is_same_v<std::decay_t<decltype(k.c)>, Key>)
              keys.set(static_cast<std::size_t>(k.c.kind));
          },
          m->c);
    }
    if (auto* m = std::get_if<data::KeyboardResponse>(&d)) note(response, m->c);
    if (auto* m = std::get_if<data::Mouse>(&d)) {
      note(mouse, m->c);
      std::visit(
          [&](const auto& b) {
            // The nested `if constexpr` is needed because some alternatives may have no `c`;
            // naming `b.c` in the same condition would not compile for them.
            if constexpr (requires { b.c; }) {
              if constexpr (std::is_same_v<std::decay_t<decltype(b.c)>, MouseButtonKind>)
                buttons.set(static_cast<std::size_t>(b.c));
            }
          },
          m->c);
    }
    if (auto* m = std::get_if<data::Control>(&d)) note(control, m->c);
    if (auto* m = std::get_if<data::DataPortableService>(&d)) note(portable, m->c);
    if (auto* m = std::get_if<data::Whiteboard>(&d)) note(event, m->c.second);
    if (auto* m = std::get_if<data::PrivacyModeState>(&d))
      privacy.set(static_cast<std::size_t>(std::get<1>(m->c)));
  };
  // Only expected values count towards coverage; nothing is decoded here, and refused cases add
  // nothing.
  for (const auto& c : golden_cases()) {
    if (c.value) visit(*c.value);
  }
  // The size must match exactly, so adding a variant to a union fails the test until both its
  // count below and a golden case are added.
  auto all = [](const std::vector<bool>& seen, std::size_t size) {
    return seen.size() == size && std::find(seen.begin(), seen.end(), false) == seen.end();
  };
  EXPECT_TRUE(all(data, 60));
  EXPECT_TRUE(all(fs, 18));
  EXPECT_TRUE(all(keyboard, 5));
  EXPECT_TRUE(all(response, 1));
  EXPECT_TRUE(all(mouse, 8));
  EXPECT_TRUE(all(control, 1));
  EXPECT_TRUE(all(portable, 11));
  EXPECT_TRUE(all(event, 3));
  EXPECT_TRUE(privacy.all());
  EXPECT_TRUE(keys.all());
  EXPECT_TRUE(buttons.all());
}

// A pushed pair tells which members of each record came in a form that fits:
// the store keeps its own values for the others.
TEST(ConfigPairMembers, OnlyMembersGivenInAFittingFormCount) {
  // Each string shows seven bits: the array ["1","e"] fills the first two places and gives
  // 0000011, while [] gives all zeros.
  const struct {
    std::string text;
    const char* identity;  // members by place, first member rightmost
    const char* settings;
  } cases[] = {
      {R"({"t":"SyncConfig","c":[{"id":"1","password":5,"extra":[1]},{"nat_type":-1,"options":{"a":1}}]})",
       "0000001", "0000010"},
      {R"({"c":[{"id":"1","password":5,"extra":[1]},{"nat_type":-1,"options":{"a":1}}],"t":"SyncConfig"})",
       "0000001", "0000010"},
      {R"({"t":"SyncConfig","c":[["1","e"],[]]})", "0000011", "0000000"},
      {R"({"t":"SyncConfig","c":[{"key_pair":[[1],[2]],"keys_confirmed":{}},{"socks":null,"serial":"3"}]})",
       "1010000", "0100000"},
      {encode_data(data::SyncConfig{ConfigPair({.id = "1"}, {})}).value(), "1111111", "1111111"},
  };
  for (const auto& c : cases) {
    auto data = decode_data(c.text);
    ASSERT_TRUE(data) << c.text << ": " << data.error();
    const auto* sync = std::get_if<data::SyncConfig>(&*data);
    ASSERT_TRUE(sync && sync->c) << c.text;
    // `to_string` puts the highest bit leftmost; `substr(1)` drops that one, leaving the seven
    // places that the table spells out.
    EXPECT_EQ(sync->c->identity_given.to_string().substr(1), c.identity) << c.text;
    EXPECT_EQ(sync->c->settings_given.to_string().substr(1), c.settings) << c.text;
  }
}

}  // namespace
}  // namespace libvelmoran::ipc
