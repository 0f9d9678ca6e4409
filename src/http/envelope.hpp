#pragma once

#include "http/json.hpp"

namespace orbisk::http {

/// The response envelope: {"data": data, "success": success}.
json::Object resp(bool success, json::Value data);

}  // namespace orbisk::http
