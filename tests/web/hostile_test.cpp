// Hostile requests: bodies that are no JSON or too large, numbers out of every range, paths that
// try to leave the published sets, unknown routes, and a client too slow to finish its request.
// Each gets a clear error, and the server goes on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "webfix.h"

namespace {

using nlohmann::json;
using webfix::Served;
using webfix::Visitor;

TEST(WebHostile, BadRequestsGetTheirStatusAndASentenceAndTheServerGoesOn) {
  Served s;
  Visitor v(s.port);
  struct Case {
    const char* method;
    std::string path, body;
    int status;
    const char* code;
  };
  const std::string t = "/api/sets/pub/tables";
  const std::vector<Case> cases = {
      {"POST", t, "{not json", 400, "bad_request"},
      {"POST", t, "[1,2,3]", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A"], "wait_ms": 1e300})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A"], "wait_ms": -5})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": "A", "totals": "yes"})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A"], "sneaky": 1})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A;B"]})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A", "B", "C"]})", 400, "bad_request"},
      {"POST", t, R"({"dat": "../../etc/passwd", "rows": ["A"]})", 404, "not_found"},
      {"POST", t, R"({"dat": "PERS", "rows": ["NOSUCH"]})", 404, "not_found"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A"], "statistic": "mean"})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "rows": ["A"], "weight": "A"})", 400, "bad_request"},
      {"POST", t, R"({"dat": "PERS", "pages": ["C"], "rows": ["A"], "columns": ["B"], "selection": "B=1|2|3|4 and C=1|2|3"})", 200, ""},
      {"POST", "/api/sets/nosuch/tables", R"({"dat": "PERS", "rows": ["A"]})", 404, "not_found"},
      {"GET", "/api/sets/pub/documents/99999", "", 404, "not_found"},
      {"GET", "/api/sets/pub/dats/PERS/fields/A/codes?from=99999999999", "", 400, "bad_request"},
      {"GET", "/api/sets/pub/dats/PERS/fields/A/codes?count=-1", "", 400, "bad_request"},
      {"GET", "/api/sets/pub/dats/PERS/fields/ID/codes", "", 403, "refused"},
      {"GET", "/api/sets/..%2F..%2Fetc/outline", "", 404, "not_found"},
      {"GET", "/api/sets/%2e%2e/dats/PERS/fields", "", 404, "not_found"},
      {"GET", "/../../../../etc/passwd", "", 404, "not_found"},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404, "not_found"},
      {"GET", "/api/nothing/here", "", 404, "not_found"},
      {"GET", "/api/jobs/j0000000000000000000000000", "", 404, "not_found"},
  };
  for (const Case& c : cases) {
    const auto a = std::string(c.method) == "POST" ? v.postRaw(c.path, c.body) : v.get(c.path);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body << "\n" << a.raw;
    if (c.status != 200) {
      ASSERT_TRUE(a.body.is_object()) << c.path << ": " << a.raw;
      EXPECT_EQ(a.body["error"]["code"], c.code) << c.path << " " << c.body;
      EXPECT_FALSE(a.body["error"]["message"].get<std::string>().empty());
      EXPECT_EQ(a.raw.find("root:"), std::string::npos);
    }
  }
  // A table past the set's cells, refused before it runs.
  Served small(11, 600, R"(, "max_cells": 20)");
  Visitor w(small.port);
  const auto big = w.table("pub", {{"dat", "PERS"}, {"rows", {"A"}}, {"columns", {"B"}}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body["error"]["message"], "The table would have 30 cells; this set allows at most 20.");
  EXPECT_EQ(v.get("/api/catalogue").status, 200);
}

TEST(WebHostile, ATenMegabyteBodyIsRefusedUnread) {
  Served s;
  Visitor v(s.port);
  const auto a = v.postRaw("/api/sets/pub/tables", std::string(10 << 20, 'x'));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body["error"]["code"], "too_large");
  EXPECT_EQ(v.get("/api/catalogue").status, 200);
}

TEST(WebHostile, ASlowClientIsCutOffAndOthersAreServedMeanwhile) {
  Served s(11, 600, "", R"({"read_timeout_seconds": 1})");
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(s.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string part = "GET /api/catalogue HTTP/1.1\r\nHost: x\r\n";  // and then nothing more
  ASSERT_EQ(send(fd, part.data(), part.size(), 0), ssize_t(part.size()));
  Visitor v(s.port);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(v.get("/api/catalogue").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // The server closes the stalled connection once its read time is up.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  const ssize_t got = recv(fd, buf, sizeof buf, 0);
  const std::string said(buf, size_t(std::max<ssize_t>(got, 0)));
  EXPECT_TRUE(got <= 0 || said.rfind("HTTP/1.1 4", 0) == 0) << said;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  close(fd);
  EXPECT_EQ(v.get("/api/catalogue").status, 200);
}

}  // namespace
