/*
 * Checks the table returned by operations() as a whole: how many entries each mode has, whether
 * each method name is the camel case form of its wire name, whether a wire name occurs twice, and
 * whether argument and result types come from fixed word lists. camelCase is an independent
 * statement of the naming rule, so it is tried on hand-written samples before the table is held
 * against it. The counts are exact, so adding or removing an operation means changing them here.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include "core/bridge/operation_meta.h"

namespace app::generated_bridge {
namespace {

// Lower camel case: underscores go, each later word starts with a capital, and
// so does a letter right after a digit.
std::string camelCase(std::string_view wire) {
  std::string out;
  bool capital = false;
  for (char c : wire) {
    if (c == '_') {
      // With out still empty, a leading underscore asks for no capital.
      capital = !out.empty();
      continue;
    }
    // Looks at the last character written. In valid_2fa the pending capital is spent on the 2,
    // which toupper leaves alone, and the F comes from this test.
    bool afterDigit = !out.empty() && std::isdigit(static_cast<unsigned char>(out.back()));
    out += (capital || afterDigit) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return out;
}

TEST(OperationTable, CountsPerMode) {
  std::map<Mode, int> counts;
  for (const auto& op : operations()) ++counts[op.mode];
  // 202 + 91 + 3 = 296, so no entry can have a fourth mode.
  EXPECT_EQ(operations().size(), 296u);
  EXPECT_EQ(counts[Mode::async], 202);
  EXPECT_EQ(counts[Mode::sync], 91);
  EXPECT_EQ(counts[Mode::stream], 3);
}

TEST(OperationTable, NamesFollowTheCamelCaseRule) {
  const std::pair<std::string_view, std::string_view> samples[] = {
      {"main_get_my_id", "mainGetMyId"},
      {"main_generate2fa", "mainGenerate2Fa"},
      {"main_has_valid_2fa_sync", "mainHasValid2FaSync"},
      {"main_verify2fa", "mainVerify2Fa"},
      {"session_send2fa", "sessionSend2Fa"},
  };
  for (auto [wire, camel] : samples) EXPECT_EQ(camelCase(wire), camel);

  std::set<std::string_view> wires;
  for (const auto& op : operations()) {
    EXPECT_EQ(op.methodName, camelCase(op.wireName)) << op.wireName;
    EXPECT_TRUE(wires.insert(op.wireName).second) << "twice: " << op.wireName;
  }
}

TEST(OperationTable, OnlyKnownTypeWords) {
  const std::set<std::string_view> argWords = {"text",      "optional_text", "bytes", "session_id",
                                               "text_list", "int32_list",    "bool",  "int32",
                                               "uint32",    "uint64",        "int64", "uint"};
  const std::set<std::string_view> resultWords = {
      "text",   "optional_text", "text_list",      "bool",   "optional_bool",       "int32",
      "int64",  "uint",          "optional_int32", "double", "optional_int32_list", "optional_cursor_shape",
      "nothing"};
  for (const auto& op : operations()) {
    ASSERT_EQ(op.argNames.size(), op.argWords.size());
    for (auto w : op.argWords) EXPECT_TRUE(argWords.contains(w)) << op.wireName << ": " << w;
    // "event" is missing from resultWords, so it passes for streams only.
    if (op.mode == Mode::stream)
      EXPECT_TRUE(op.result == "text" || op.result == "event") << op.wireName;
    else
      EXPECT_TRUE(resultWords.contains(op.result)) << op.wireName << ": " << op.result;
  }
  EXPECT_EQ(meta(Op::main_init).argNames.size(), 2u);
  EXPECT_EQ(meta(Op::main_init).argNames[1], "customClientConfig");
  EXPECT_EQ(meta(Op::session_start).mode, Mode::stream);
  EXPECT_EQ(meta(Op::session_start).result, "event");
}

}  // namespace
}  // namespace app::generated_bridge
