// Sessions: a random id in an HttpOnly, SameSite=Strict cookie, a random CSRF token each, the
// account logged in (if any), and the limits on failed logins by user name and by address. Kept
// in memory only; they end after 8 hours, or 30 minutes without a request.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace web {

struct Session {
  std::string id, csrf, user;
  std::chrono::steady_clock::time_point born, seen;
};

class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  // The live session of this id, its last use now; none when unknown or ended.
  std::optional<Session> find(const std::string& id);
  Session create(const std::string& user = "");
  void drop(const std::string& id);
  size_t size();

  // Login limits: 5 failures within 15 minutes by one name or one address. Returns the minutes to
  // wait, 0 when a try is allowed.
  int wait(const std::string& user, const std::string& address);
  void failed(const std::string& user, const std::string& address);
  void succeeded(const std::string& user, const std::string& address);

  std::chrono::seconds idle{30 * 60}, lifetime{8 * 3600};

 private:
  struct Failures {
    int count = 0;
    Clock::time_point first;
  };
  void expire(Clock::time_point now);
  std::mutex lock_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Failures> failures_;
  Clock::time_point lastSweep_{};
};

// 32 random bytes as 64 hexadecimal digits.
std::string randomToken();
// Equal texts, compared in time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

}  // namespace web
