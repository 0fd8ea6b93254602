// The rate gates of the refusal log, shared by every channel of the process.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include <vumo_common/log.h>

namespace libvelmoran::ipc::auth {

// One gate per cause, so a flood of one kind of refusal hides no other kind.
enum class RefusalCause { PeerUser, PeerExecutable, SenderUser, SenderExecutable, Count };

struct RefusalGates {
  std::array<vumo_common::log::RateGate, static_cast<size_t>(RefusalCause::Count)> gates{
      vumo_common::log::RateGate(std::chrono::seconds(5)),
      vumo_common::log::RateGate(std::chrono::seconds(5)),
      vumo_common::log::RateGate(std::chrono::seconds(5)),
      vumo_common::log::RateGate(std::chrono::seconds(5))};
};

std::unique_ptr<RefusalGates>& refusal_gates_slot();

}  // namespace libvelmoran::ipc::auth
