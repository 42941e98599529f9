// The HTTP layer over cpp-httplib: listening, the bounds on bodies, slow clients and threads, the
// built-in pages, the session cookie and the CSRF check of every POST, and errors as JSON. It
// knows nothing of sets: routes come from web/api.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "sessions.h"

namespace web {

// What a route handler is given besides the request: the caller's session (made when the request
// came without one) and where to put the answer.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  Session session;
};

class HttpServer {
 public:
  HttpServer(const Config& config, Sessions& sessions);
  ~HttpServer();

  using Route = std::function<nlohmann::json(Call&)>;
  // A route answering JSON; a thrown ApiError becomes its status and {"error": ...}. A POST route
  // is refused (403) without the session's CSRF token in X-CSRF-Token or with a foreign Origin.
  void get(const std::string& pattern, Route route);
  void post(const std::string& pattern, Route route);
  // A route that writes its own answer (downloads).
  void getRaw(const std::string& pattern, std::function<void(Call&)> route);

  // Binds (port 0: any free port) and serves on threads of its own; returns the port, or -1.
  int start();
  void stop();
  int port() const { return port_; }
  httplib::Server& raw() { return server_; }

  static void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message);
  void setCookie(httplib::Response& res, const Session& s) const;

 private:
  Session sessionOf(const httplib::Request& req, httplib::Response& res);
  void serveStatic(const httplib::Request& req, httplib::Response& res);

  const Config& config_;
  Sessions& sessions_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace web
