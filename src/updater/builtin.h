// Values of the root updater fixed when an executable is built (builtin.cpp is
// compiled into each one): the release host, the version API's origin and the
// keys that may sign update metadata. None of them is ever read from a setting,
// since a setting that could change them would let anyone install anything.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include <libvelmoran/updater/metadata.h>

namespace libvelmoran::updater::builtin {

// Host name of the release pages; every release address must be on it.
std::string_view release_host();
// https origin of the version API, without a path.
std::string_view version_api_origin();
// The keys that sign update metadata, searched in this order.
const std::vector<TrustedUpdateKey>& trusted_update_keys();
// False when the build left the key, the release host or the version API
// origin empty: such a build never updates itself.
bool root_update_configured();

// In a test build, the certificate authority of the release host's stand-in
// (GLIM_TEST_CA_FILE) stands for the system's roots; nothing in production.
void apply_test_seams();

// How long one of the scheduler's waits really lasts: as asked, except in a
// test build told to shorten them (GLIM_TEST_TIME_DIVISOR).
std::chrono::nanoseconds scheduler_wait(std::chrono::nanoseconds asked);

}  // namespace libvelmoran::updater::builtin
