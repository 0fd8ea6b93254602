// Tests start the refusal log over, as in a fresh process.
#pragma once

namespace libvelmoran::ipc::auth {

void reset_refusal_gates();

}  // namespace libvelmoran::ipc::auth
