#include "http/envelope.hpp"

namespace orbisk::http {

json::Object resp(bool success, json::Value data) {
  return json::Object{{"success", success}, {"data", std::move(data)}};
}

}  // namespace orbisk::http
