// The server's side of the conversation: the one client's state, the sending routines with their
// busy rule, the blocks of cells, and the fatal ending that still tells the client.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Run.h"
#include "prompt.h"
#include "tabcells.h"

namespace nolktab {

using automation::ComError;
using automation::Variant;

ClientState& client() {
  static ClientState state;
  return state;
}

namespace {

using Clock = std::chrono::steady_clock;

// A block goes out when it holds this many cells or when the last one went out this long ago.
constexpr std::size_t kBlockCells = 4096;
constexpr auto kBlockAge = std::chrono::milliseconds(25);

struct Cells {
  tabctl::CellPacker block;
  bool probed = false;  // the first cell went out alone and told whether the client takes blocks
  bool blocks = true;
  bool gone = false;
  int32_t lost = 0;
  Clock::time_point sent = Clock::now();
};

Cells& cells() {
  static Cells c;
  return c;
}

// One callback, repeated while the client is busy. False when it failed otherwise; a client whose
// process has gone gets nothing more.
bool send(const char* member, std::vector<Variant> values) {
  ClientState& c = client();
  if (!c.connected || !c.object || cells().gone) return false;
  automation::ObjectPtr target = c.object;  // the client may drop its registration meanwhile
  values.insert(values.begin(), Variant(c.tag));
  try {
    automation::callUntilAccepted([&] {
      std::vector<Variant> args = values;
      target->invoke(member, automation::CallKind::Method, args);
    });
    return true;
  } catch (const ComError& e) {
    if (e.number() == automation::kDisconnected) cells().gone = true;
    return false;
  }
}

void sendCell(const char* member, std::vector<Variant> values) {
  if (!client().connected || !client().object) return;
  if (!send(member, std::move(values))) ++cells().lost;
}

// The kept cells, one call each (a client without InCells).
void sendOneByOne(const std::string& bytes) {
  tabctl::CellReader reader(bytes);
  tabctl::PackedCell cell;
  while (reader.next(cell)) {
    if (cell.kind == 'N')
      SendInNumber(cell.row, cell.col, cell.number, std::string(cell.text), cell.todo, cell.done);
    else if (cell.kind == 'T')
      SendInText(cell.row, cell.col, std::string(cell.text), std::string(cell.align));
    else
      SendDeleteCell(cell.row, cell.col);
  }
}

void queued() {
  Cells& k = cells();
  if (!k.probed || k.block.count() >= kBlockCells) FlushCells();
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

void SendFinished(int32_t ending) {
  // A client window that never hears Finished would stay connected for ever: no give-up while it
  // is only busy.
  send("Finished", {Variant(ending), Variant(cells().lost)});
}

void QueueInText(int32_t row, int32_t col, const std::string& text, const std::string& align) {
  if (!cells().blocks) return SendInText(row, col, text, align);
  cells().block.text(row, col, text, align);
  queued();
}

void QueueInNumber(int32_t row, int32_t col, double number, const std::string& format, int32_t todo,
                   int32_t done) {
  if (!cells().blocks) return SendInNumber(row, col, number, format, todo, done);
  cells().block.number(row, col, number, format, todo, done);
  queued();
}

void QueueDeleteCell(int32_t row, int32_t col) {
  if (!cells().blocks) return SendDeleteCell(row, col);
  cells().block.deleted(row, col);
  queued();
}

void FlushCells() {
  Cells& k = cells();
  if (k.block.empty()) return;
  // Taken out first: the client's calls that the wait serves (Endit) may queue nothing more, but
  // the block must not go twice.
  std::string bytes = k.block.bytes();
  const auto count = static_cast<int32_t>(k.block.count());
  k.block.clear();
  k.sent = Clock::now();
  ClientState& c = client();
  if (!c.connected || !c.object) return;
  if (k.gone) {
    k.lost += count;
    return;
  }
  automation::ObjectPtr target = c.object;
  try {
    automation::callUntilAccepted([&] {
      std::vector<Variant> args{Variant(c.tag), Variant(bytes)};
      target->invoke("InCells", automation::CallKind::Method, args);
    });
    k.probed = true;
  } catch (const ComError& e) {
    if (!k.probed && e.number() == automation::kMemberNotFound) {
      k.probed = true;
      k.blocks = false;
      sendOneByOne(bytes);
      return;
    }
    k.probed = true;
    if (e.number() == automation::kDisconnected) k.gone = true;
    k.lost += count;
  }
}

void FlushCellsIfDue() {
  if (Clock::now() - cells().sent >= kBlockAge) FlushCells();
}

void DiscardCells() { cells().block.clear(); }

int32_t LostCells() { return cells().lost; }

bool ClientGone() { return cells().gone; }

void installFatalEnding() {
  prompt::setFatalHandler([](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    automation::serveCallsWhileEnding();  // a box open now never closes
    SendFinished(automation::kRunFailed);
    std::fflush(nullptr);
    std::_Exit(255);
  });
}

}  // namespace nolktab
