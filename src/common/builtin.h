// Values fixed when an executable of the service is built, compiled into each
// executable (builtin.cpp) rather than read at run time: a setting that could
// replace the custom-client key would let anyone brand and preset the service.
#pragma once

#include <string_view>

namespace libvelmoran::common::builtin {

// Standard base64 of the Ed25519 key that verifies the custom-client file.
std::string_view custom_client_key();

// Set up the seams of the test build (system root and fake tools from the
// environment); nothing in a production build.
void apply_test_seams();

}  // namespace libvelmoran::common::builtin
