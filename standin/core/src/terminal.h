// A shell of a simulated computer on a real pty, read on the simulation thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "simulation.h"

namespace standin_core {

class Shell : public Resource {
 public:
  using OnOutput = std::function<void(std::string bytes)>;
  using OnExit = std::function<void(int exitCode)>;

  // Starts `program` on a new pty of `rows` x `cols` in `folder`; throws std::runtime_error.
  // The callbacks run on the simulation thread.
  static std::shared_ptr<Shell> start(Simulation& sim, const std::string& program,
                                      const std::filesystem::path& folder, unsigned rows, unsigned cols,
                                      OnOutput onOutput, OnExit onExit);

  // Both are carried out on the simulation thread, in the order they were asked for.
  virtual void write(std::string bytes) = 0;
  virtual void resize(unsigned rows, unsigned cols) = 0;
};

std::string base64(const std::string& bytes);

}  // namespace standin_core
