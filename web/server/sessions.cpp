// Session records and login limits, behind one lock.
#include "sessions.h"

#include <sodium.h>

namespace web {

std::string randomToken() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    // Each byte becomes two digits, high half first: 0x3f gives "3f"; 32 bytes give 64 characters.
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

bool sameSecret(const std::string& a, const std::string& b) {
  // A difference in length returns early, and an empty text never matches, even another empty one.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Sessions::expire(Clock::time_point now) {
  // Sweeps at most once a minute; lastSweep_ starts at the clock's epoch, so the first call
  // sweeps. The caller holds lock_.
  if (now - lastSweep_ < std::chrono::seconds(60)) return;
  lastSweep_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();)
    if (now - it->second.seen > idle || now - it->second.born > lifetime)
      it = sessions_.erase(it);
    else
      ++it;
  for (auto it = failures_.begin(); it != failures_.end();)
    if (now - it->second.first > std::chrono::minutes(15))
      it = failures_.erase(it);
    else
      ++it;
}

std::optional<Session> Sessions::find(const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  const auto now = Clock::now();
  expire(now);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // Sweeps are a minute apart, so the session itself is checked again here before it is used.
  if (now - it->second.seen > idle || now - it->second.born > lifetime) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.seen = now;
  return it->second;
}

Session Sessions::create(const std::string& user) {
  Session s;
  s.id = randomToken();
  s.csrf = randomToken();
  s.user = user;
  s.born = s.seen = Clock::now();
  std::lock_guard<std::mutex> g(lock_);
  // Bounded: past 100,000 sessions the oldest-seen goes (a flood of anonymous visitors cannot
  // take the memory).
  if (sessions_.size() >= 100000) {
    // A linear scan over all sessions, run only when the table is full.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.seen < oldest->second.seen) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[s.id] = s;
  return s;
}

void Sessions::drop(const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  sessions_.erase(id);
}

size_t Sessions::size() {
  std::lock_guard<std::mutex> g(lock_);
  return sessions_.size();
}

int Sessions::wait(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  const auto now = Clock::now();
  int minutes = 0;
  // Names and addresses share one map; the "u:" and "a:" prefixes keep a name from colliding with
  // an address spelled the same.
  for (const std::string& k : {"u:" + user, "a:" + address}) {
    auto it = failures_.find(k);
    if (it == failures_.end() || it->second.count < 5) continue;
    const auto left = std::chrono::minutes(15) - (now - it->second.first);
    if (left <= Clock::duration::zero()) {
      failures_.erase(it);
      continue;
    }
    // duration_cast truncates, hence +1: with 14 minutes 20 seconds left the wait is 15, with 30
    // seconds it is 1; the larger of the two waits is returned.
    minutes = std::max(minutes, int(std::chrono::duration_cast<std::chrono::minutes>(left).count()) + 1);
  }
  return minutes;
}

void Sessions::failed(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  const auto now = Clock::now();
  for (const std::string& k : {"u:" + user, "a:" + address}) {
    Failures& f = failures_[k];
    // The window is fixed from the first failure, not sliding: after 15 minutes the next failure
    // restarts the count at 1.
    if (f.count == 0 || now - f.first > std::chrono::minutes(15)) f = {0, now};
    ++f.count;
  }
}

void Sessions::succeeded(const std::string& user, const std::string& address) {
  std::lock_guard<std::mutex> g(lock_);
  failures_.erase("u:" + user);
  (void)address;  // the address keeps its count: one address trying many names stays limited
}

}  // namespace web
