// The server's side of the conversation: the one client's state, the four sending routines with
// their busy rules, and the fatal ending that still tells the client.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Server.h"
#include "prompt.h"

namespace nolktab {

using automation::ComError;
using automation::Variant;

ClientState& client() {
  static ClientState state;
  return state;
}

namespace {

// A cell: repeated while the client is busy, given up after 10 repeats (with the box) or at any
// other failure, so the build goes on.
void sendCell(const char* member, std::vector<Variant> values) {
  ClientState& c = client();
  if (!c.connected || !c.object) return;
  automation::ObjectPtr target = c.object;  // the client may drop its registration meanwhile
  values.insert(values.begin(), Variant(c.tag));
  try {
    automation::retryWhileBusy([&] {
      std::vector<Variant> args = values;
      target->invoke(member, automation::CallKind::Method, args);
    });
  } catch (const ComError&) {
  }
}

}  // namespace

void SendInText(int32_t row, int32_t col, const std::string& text, const std::string& align) {
  sendCell("InText", {Variant(row), Variant(col), Variant(text), Variant(align)});
}

void SendInNumber(int32_t row, int32_t col, double number, const std::string& format, int32_t todo,
                  int32_t done) {
  sendCell("InNumber", {Variant(row), Variant(col), Variant(number), Variant(format), Variant(todo),
                        Variant(done)});
}

void SendDeleteCell(int32_t row, int32_t col) { sendCell("DeleteCell", {Variant(row), Variant(col)}); }

void SendFinished() {
  ClientState& c = client();
  if (!c.connected || !c.object) return;
  automation::ObjectPtr target = c.object;
  // A client window that never hears Finished would stay connected for ever: no give-up while it
  // is only busy.
  for (;;) {
    try {
      std::vector<Variant> args{Variant(c.tag)};
      target->invoke("Finished", automation::CallKind::Method, args);
      return;
    } catch (const ComError& e) {
      if (e.number() != automation::kCallRejected) return;
    }
    auto passes = static_cast<long>(std::nearbyint(2000.0f * automation::rnd()));
    for (long i = 0; i < passes; ++i) automation::pumpOnce();
  }
}

void installFatalEnding() {
  prompt::setFatalHandler([](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    SendFinished();
    std::fflush(nullptr);
    std::_Exit(255);
  });
}

}  // namespace nolktab
