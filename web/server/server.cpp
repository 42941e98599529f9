// cpp-httplib set up with this server's bounds. Every answer carries headers that keep pages to
// this host (no frames, no scripts from elsewhere); every error is JSON.
#include "server.h"

#include <cstring>

#include "embedded.h"
#include "errors.h"

namespace web {

using nlohmann::json;

namespace {

const char* typeOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A path with no dot gives an empty extension, and the comparison is case-sensitive, so "A.HTML"
  // is served as application/octet-stream.
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Reads the Cookie header piece by piece: it skips spaces and ';', then takes the text up to the
// next ';'. For "a=1; nolkweb_session=ab", the first piece "a=1" fails, the second gives "ab";
// when the cookie is absent the result is "".
std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string all = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && (all[at] == ' ' || all[at] == ';')) ++at;
    const size_t end = all.find(';', at);
    const std::string part = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The prefix includes '=', so a cookie named "nolkweb_session2" does not match.
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

}  // namespace

HttpServer::HttpServer(const Config& config, Sessions& sessions) : config_(config), sessions_(sessions) {
  const int workers = config.workers;
  // httplib calls this to make its worker pool, a fixed set of `workers` threads that take the
  // accepted connections.
  server_.new_task_queue = [workers] { return new httplib::ThreadPool(size_t(workers)); };
  server_.set_payload_max_length(config.bounds.maxBodyBytes);
  server_.set_read_timeout(config.bounds.readTimeoutSeconds, 0);
  // Writes get twice the read timeout; an idle kept-alive connection closes after 5 seconds and
  // after 1000 requests.
  server_.set_write_timeout(config.bounds.readTimeoutSeconds * 2, 0);
  server_.set_keep_alive_timeout(5);
  server_.set_keep_alive_max_count(1000);
  // An answer goes out as headers and body in separate writes: without this the body waits for
  // the client's delayed acknowledgement of the headers (some 40 ms) on every kept-alive request.
  server_.set_tcp_nodelay(true);
  // These go on every answer; serveStatic overrides Cache-Control for pages, and the policy allows
  // inline styles only, never inline or foreign scripts.
  server_.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                               {"X-Frame-Options", "DENY"},
                               {"Referrer-Policy", "same-origin"},
                               {"Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                "frame-ancestors 'none'"},
                               {"Cache-Control", "no-store"}});
  server_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An answer whose body a handler already wrote (such as one from sendError) passes through
    // unchanged; only bare error statuses are turned into JSON here.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: sendError(res, 404, "not_found", "There is nothing at this address."); break;
      case 413: sendError(res, 413, "too_large", "The request is larger than this server takes."); break;
      case 414: sendError(res, 414, "too_large", "The address is longer than this server takes."); break;
      case 400: sendError(res, 400, "bad_request", "The request could not be read."); break;
      case 405: sendError(res, 405, "bad_request", "This address does not take that method."); break;
      default: sendError(res, res.status, "error", "The request failed."); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Reached only by exceptions that escape guarded; the exception's text is never sent to the
  // client.
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendError(res, 500, "internal", "The server could not answer this request.");
  });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

void HttpServer::setCookie(httplib::Response& res, const Session& s) const {
  // The cookie has no Expires or Max-Age, so the browser drops it when it closes; Secure is
  // optional because browsers do not send Secure cookies over plain HTTP.
  res.set_header("Set-Cookie", "nolkweb_session=" + s.id + "; Path=/; HttpOnly; SameSite=Strict" +
                                   (config_.secureCookies ? "; Secure" : ""));
}

Session HttpServer::sessionOf(const httplib::Request& req, httplib::Response& res) {
  // A missing, unknown or ended id makes a new session and sets its cookie. Because this runs
  // before the CSRF check, a POST without a cookie gets a fresh session whose token it cannot have
  // sent, and post refuses it.
  if (auto s = sessions_.find(cookieValue(req, "nolkweb_session"))) return *s;
  Session s = sessions_.create();
  setCookie(res, s);
  return s;
}

void HttpServer::serveStatic(const httplib::Request& req, httplib::Response& res) {
  std::string path = req.path;
  if (path == "/" || path.empty()) path = "/index.html";
  // kEmbedded ends with an entry whose path is null; the search is linear.
  for (const EmbeddedFile* f = kEmbedded; f->path; ++f)
    if (path == f->path) {
      res.set_content(reinterpret_cast<const char*>(f->data), f->size, typeOf(path));
      // Pages get no-cache, so they are revalidated rather than never stored as the default
      // no-store would have it.
      if (path.rfind("/api/", 0) != 0) res.set_header("Cache-Control", "no-cache");
      return;
    }
  sendError(res, 404, "not_found", "There is nothing at this address.");
}

namespace {
// The catch clauses are tried in order, most specific first; any other std::exception becomes a
// 500 without its message.
template <class F>
void guarded(httplib::Response& res, F&& f) {
  try {
    f();
  } catch (const ApiError& e) {
    HttpServer::sendError(res, e.status, e.code, e.what());
  } catch (const json::exception&) {
    HttpServer::sendError(res, 400, "bad_request", "The request's JSON does not have the expected form.");
  } catch (const std::bad_alloc&) {
    HttpServer::sendError(res, 503, "busy", "The server has no memory left for this request.");
  } catch (const std::exception&) {
    HttpServer::sendError(res, 500, "internal", "The server could not answer this request.");
  }
}
}  // namespace

void HttpServer::get(const std::string& pattern, Route route) {
  server_.Get(pattern, [this, route](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      Call call{req, res, sessionOf(req, res)};
      const json out = route(call);
      // The replace handler substitutes invalid UTF-8 in strings instead of throwing while
      // dumping.
      res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
  });
}

void HttpServer::post(const std::string& pattern, Route route) {
  server_.Post(pattern, [this, route](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      Call call{req, res, sessionOf(req, res)};
      // A page of another site may make the browser send our cookie (a SameSite-less browser, a
      // sibling subdomain): the token, which only our own pages can read, must come along.
      const std::string origin = req.get_header_value("Origin");
      if (!origin.empty()) {
        const std::string host = req.get_header_value("Host");
        const size_t scheme = origin.find("://");
        if (host.empty() || scheme == std::string::npos || origin.substr(scheme + 3) != host)
          throw ApiError(403, "forbidden", "This request came from another site and is refused.");
      }
      // sameSecret refuses an empty string, so a request without the header never matches.
      if (!sameSecret(req.get_header_value("X-CSRF-Token"), call.session.csrf))
        throw ApiError(403, "forbidden",
                       "The request lacks this session's CSRF token (ask /api/session and send it as X-CSRF-Token).");
      const json out = route(call);
      // A route that wrote its own body keeps it, and the JSON it returned is then discarded.
      if (!res.body.empty()) return;
      res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
  });
}

void HttpServer::getRaw(const std::string& pattern, std::function<void(Call&)> route) {
  server_.Get(pattern, [this, route](const httplib::Request& req, httplib::Response& res) {
    // The route writes its own answer, but its errors still come back as JSON through guarded.
    guarded(res, [&] {
      Call call{req, res, sessionOf(req, res)};
      route(call);
    });
  });
}

int HttpServer::start() {
  // cpp-httplib takes the first route that matches, so the pages' catch-all comes after the API.
  server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { serveStatic(req, res); });
  if (config_.port == 0)
    port_ = server_.bind_to_any_port(config_.listen);
  else
    port_ = server_.bind_to_port(config_.listen, config_.port) ? config_.port : -1;
  if (port_ < 0) return -1;
  // Serving runs on its own thread, so start returns at once with the port.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return port_;
}

void HttpServer::stop() {
  // The destructor calls stop; a second call finds the server stopped and the thread joined, and
  // does nothing.
  if (server_.is_running() || thread_.joinable()) server_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace web
