// An error an API service raises: the HTTP status, a short code for programs and a sentence for
// people. The request handler turns it into {"error": {"code", "message"}}.
#pragma once

#include <stdexcept>
#include <string>

namespace web {

struct ApiError : std::runtime_error {
  int status;
  std::string code;
  ApiError(int s, std::string c, const std::string& message)
      : std::runtime_error(message), status(s), code(std::move(c)) {}
};

inline ApiError badRequest(const std::string& m) { return ApiError(400, "bad_request", m); }
inline ApiError notFound(const std::string& m) { return ApiError(404, "not_found", m); }
inline ApiError refused(const std::string& m) { return ApiError(403, "refused", m); }

}  // namespace web
