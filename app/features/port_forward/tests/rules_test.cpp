// What a port field keeps, what "Add" makes of the typed texts, and the rules a
// stored record holds.
#include <gtest/gtest.h>

#include "features/port_forward/model/port_forward_rules.h"

namespace {

using app::models::PortForward;

TEST(PortForwardRules, APortFieldKeepsOnlyNumbersUpTo65535WithoutLeadingZeros) {
  // "655350" shows that the pattern covers the whole text and not just its first five digits. "-1"
  // would parse as an int and still is not kept.
  const struct {
    const char* text;
    bool kept;
  } cases[] = {{"0", true},       {"7", true},    {"7000", true}, {"65535", true}, {"65536", false},
               {"70000", false},  {"01", false},  {"00", false},  {"22a", false},  {"a", false},
               {"655350", false}, {" 22", false}, {"-1", false},  {"", false},     {"59999", true}};
  for (const auto& c : cases) EXPECT_EQ(app::models::portFieldKeeps(c.text), c.kept) << c.text;
}

TEST(PortForwardRules, AddTakesTwoPortsAndAHostOrLocalhost) {
  // Port 0 is a valid rule here. The host loses its outer blanks, so "  db.lan " gives "db.lan",
  // and an empty port text fails to parse and gives no rule.
  const struct {
    const char *local, *host, *remote;
    std::optional<PortForward> rule;
  } cases[] = {
      {"8080", "", "22", PortForward{8080, "localhost", 22}},
      {"8080", "  db.lan ", "5432", PortForward{8080, "db.lan", 5432}},
      {"0", "", "0", PortForward{0, "localhost", 0}},
      {"8080", "   ", "22", std::nullopt},
      {"", "host", "22", std::nullopt},
      {"8080", "host", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::models::ruleToAdd(c.local, c.host, c.remote), c.rule)
        << c.local << "|" << c.host << "|" << c.remote;
}

TEST(PortForwardRules, StoredRulesAreReadOnlyFromAWellFormedList) {
  using Rules = std::vector<PortForward>;
  // An empty list and no list are different results: the page clears its rows for the first and
  // keeps them for the second. A two-item entry or a port written as a string rejects the record's
  // whole list.
  const struct {
    const char* record;
    std::optional<Rules> rules;
  } cases[] = {
      {R"({"port_forwards":[[8080,"localhost",22],[9000,"db",5432]]})",
       Rules{{8080, "localhost", 22}, {9000, "db", 5432}}},
      {R"({"port_forwards":[]})", Rules{}},
      {R"({"id":"1"})", std::nullopt},
      {R"({"port_forwards":"8080"})", std::nullopt},
      {R"({"port_forwards":[[8080,"localhost"]]})", std::nullopt},
      {R"({"port_forwards":[["8080","localhost",22]]})", std::nullopt},
      {"not json", std::nullopt},
  };
  // The optionals compare by content, through the defaulted equality of PortForward.
  for (const auto& c : cases) EXPECT_EQ(app::models::storedPortForwards(c.record), c.rules) << c.record;
}

}  // namespace
