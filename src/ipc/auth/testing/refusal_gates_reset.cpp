/*
 * Replaces the process-wide refusal gates with new ones, dropping what they had counted.
 */
#include <libvelmoran/ipc/auth/testing/refusal_gates_reset.h>

#include <libvelmoran/ipc/auth/refusal_gates.h>

namespace libvelmoran::ipc::auth {

void reset_refusal_gates() {
  refusal_gates_slot() = std::make_unique<RefusalGates>();
}

}  // namespace libvelmoran::ipc::auth
