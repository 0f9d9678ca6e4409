#pragma once

#include "front/json.hpp"
#include "stat/document.hpp"

namespace orbisk::front {

/// The status document as JSON: maps with their members in byte order, the memory, swap and host
/// records with their members in field order.
json::Value StatusToJson(const stat::StatusDocument& doc);

}  // namespace orbisk::front
