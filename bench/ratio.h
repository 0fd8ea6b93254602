// The verdict lines of the benchmarks: each ratio with its goal, printed after
// the table so that they can be read, or grepped, on their own.
#pragma once

#include <cstdio>
#include <map>
#include <string>

struct RatioGoal {
  double value = 0;
  bool at_least = true;  // ">=" when true, "<=" otherwise
  double goal = 0;
};

// Keyed by path, so that the last run of a benchmark gives the figure.
inline std::map<std::string, RatioGoal>& ratios() {
  static std::map<std::string, RatioGoal> all;
  return all;
}

inline void record_ratio(const std::string& path, double value, const char* op, double goal) {
  ratios()[path] = {value, std::string(op) == ">=", goal};
}

inline void print_ratios() {
  for (const auto& [path, r] : ratios()) {
    const bool met = r.at_least ? r.value >= r.goal : r.value <= r.goal;
    std::printf("ratio %s: %.3g (goal %s %.3g): %s\n", path.c_str(), r.value,
                r.at_least ? ">=" : "<=", r.goal, met ? "met" : "short");
  }
}
