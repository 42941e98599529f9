// Reading a request's body and query parameters, each refusal naming the parameter.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "errors.h"

namespace web {

// An empty body reads as an empty JSON object, so a request without a body reaches the key checks
// instead of being rejected as invalid JSON.
inline nlohmann::json bodyOf(const httplib::Request& req) {
  if (req.body.empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(req.body);
  } catch (const nlohmann::json::parse_error&) {
    throw badRequest("The body is not JSON.");
  }
}

inline int32_t intParam(const httplib::Request& req, const char* name, int32_t fallback, int32_t least,
                        int32_t most) {
  // Only the digits 0 to 9 are accepted, so a sign or a space is refused. With at most 10 digits,
  // stoll cannot overflow before the range check. "0042" reads as 42.
  if (!req.has_param(name)) return fallback;
  const std::string v = req.get_param_value(name);
  if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(v) < least || std::stoll(v) > most)
    throw badRequest(std::string("\"") + name + "\" must be a whole number from " + std::to_string(least) + " to " +
                     std::to_string(most) + ".");
  return int32_t(std::stoll(v));
}

// An absent parameter reads as an empty text, and a value longer than `most` bytes is refused.
inline std::string textParam(const httplib::Request& req, const char* name, size_t most = 200) {
  if (!req.has_param(name)) return "";
  std::string v = req.get_param_value(name);
  if (v.size() > most) throw badRequest(std::string("\"") + name + "\" is too long.");
  return v;
}

}  // namespace web
