// The golden table of IPC message texts: what each text reads as (or that it is
// refused) and the one text the writer makes of that value. Every case whose tag
// comes before its content is also run with the content moved first, which must
// read the same unless the case says otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <libvelmoran/ipc/data.h>

namespace libvelmoran::ipc::testing {

struct GoldenCase {
  std::string text;
  std::optional<Data> value;  // nullopt: refused
  std::string written = {};   // the writer's text, when it differs from `text`
  // How the content-first twin reads, when it differs from `value`.
  std::optional<std::optional<Data>> content_first = std::nullopt;
};

const std::vector<GoldenCase>& golden_cases();

}  // namespace libvelmoran::ipc::testing
