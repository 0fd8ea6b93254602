// The names the core's named-key protocol gives keys ("VK_A", "RShift",
// "Num Lock"): first by the physical key's USB HID usage, else by the logical
// key, else the logical key's label.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/native/key_event.h"

namespace app::models {

std::optional<QString> keyNameByUsage(std::uint32_t physicalKey);
std::optional<QString> keyNameByLogicalKey(const native::LogicalKey& key);
QString keyNameOf(std::uint32_t physicalKey, const native::LogicalKey& logicalKey);

}  // namespace app::models
