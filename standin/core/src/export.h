#pragma once

// The library is built with hidden visibility; only the core's entry points are exported.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
