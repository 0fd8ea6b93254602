/*
 * Finds an argument's position for Call's lookup by name and reports misuse as std::logic_error,
 * so that a handler using a wrong name, type word or operation fails before the argument is read.
 */
#include "call.h"

#include <stdexcept>

namespace standin_core {

size_t Call::indexOf(std::string_view name, Word word) const {
  const OpInfo& info = opInfo(op_);
  for (size_t i = 0; i < info.argNames.size(); ++i) {
    if (info.argNames[i] != name) continue;
    if (info.argWords[i] != wordName(word))
      throw std::logic_error("argument " + std::string(name) + " is " + std::string(info.argWords[i]) +
                             ", read as " + std::string(wordName(word)));
    return i;
  }
  throw std::logic_error("no argument " + std::string(name));
}

void Call::wrongOperation(std::string_view name) const {
  throw std::logic_error("argument " + std::string(name) + " of another operation");
}

}  // namespace standin_core
