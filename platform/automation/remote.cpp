// Creation by ProgID, and objects of other processes: one server process per created object, a
// socket pair between client and server, synchronous calls in both directions.
//
// A message is a 4-byte little-endian length followed by a CBOR array:
//   [Hello, object]                               server -> client, once: the created object
//   [Call, callId, objectId, member, kind, args]  either way
//   [Reply, callId, result, args]                 args as the callee left them (by reference)
//   [Error, callId, number, source, description]
//   [Release, objectId, count]                    the sender dropped `count` references it received
// An object travels as [Object, 0, id, class] when it belongs to the sender (the receiver makes or
// reuses a proxy) and as [Object, 1, id] when it is the receiver's own object coming back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCborArray>
#include <QCborValue>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "automation.h"
#include "fundo2.h"
#include "prompt.h"

extern char** environ;

namespace automation {
namespace {

enum MsgType : int { Hello = 0, Call = 1, Reply = 2, Error = 3, Release = 4 };

using fundo2::lower;

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Process-wide state

struct State {
  std::map<std::string, Factory> classes;      // by lower-case ProgID
  std::map<std::string, std::string> servers;  // lower-case ProgID -> executable name
  int modalDepth = 0;
  int rejectCount = 0;
  int64_t rejected = 0;
  bool ending = false;  // serveCallsWhileEnding
  int serverLocks = 0;
  int workScopes = 0;
  unsigned orphanSeconds = 10;
  int callTimeoutMs = 0;
  int nextCallTimeoutMs = 0;  // callWithin's, taken by the call it makes
  uint32_t rndState = 0x50000;
  std::vector<pid_t> unreaped;
  std::map<pid_t, int> exitStatus;  // of the servers reaped so far
};

// The tables below are never destroyed: proxies that programs keep in their own static objects may
// still send their releases while the process ends.
State& state() {
  static State* s = [] {
    auto* st = new State;
    st->servers["nolktableserver.table"] = "nolktab";
    st->servers["nolkascxserver.export"] = "nolkascx";
    st->servers["nolkdbxserver.export"] = "nolkdbx";
    return st;
  }();
  return *s;
}

class Connection;
std::vector<std::shared_ptr<Connection>>& connections() {
  static auto* list = new std::vector<std::shared_ptr<Connection>>;
  return *list;
}
std::shared_ptr<Connection>& serverConnection() {  // set in a server process
  static auto* c = new std::shared_ptr<Connection>;
  return *c;
}

void reapChildren() {
  auto& v = state().unreaped;
  for (std::size_t i = 0; i < v.size();) {
    int status;
    pid_t r = waitpid(v[i], &status, WNOHANG);
    if (r == v[i])
      state().exitStatus[v[i]] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r == v[i] || (r < 0 && errno == ECHILD))
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

bool unreaped(pid_t pid) {
  const auto& v = state().unreaped;
  return std::find(v.begin(), v.end(), pid) != v.end();
}

// Looks again for an ended server after `pauseMs`, and after longer pauses until it is reaped.
void reapLater(pid_t pid, int pauseMs) {
  QTimer::singleShot(pauseMs, [pid, pauseMs] {
    reapChildren();
    if (unreaped(pid)) reapLater(pid, std::min(pauseMs * 2, 1000));
  });
}

// A server whose connection has closed is about to end: it is reaped as soon as it has, from the
// event loop, so that no ended server stays a zombie until the next call. The process's exit is
// watched through a pidfd; where there is none, the loop looks again after growing pauses.
void reapWhenEnded(pid_t pid) {
  if (!unreaped(pid) || !QCoreApplication::instance()) return;
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    auto* exited = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(exited, &QSocketNotifier::activated, [exited, fd] {
      exited->setEnabled(false);
      exited->deleteLater();
      ::close(fd);
      reapChildren();
    });
    return;
  }
#endif
  reapLater(pid, 5);
}

void maybeEndServer();
void endOrphan();

// ---------------------------------------------------------------------------------------------

class Proxy;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, bool serverSide, pid_t pid) : fd_(fd), serverSide_(serverSide), pid_(pid) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (QCoreApplication::instance()) {
      // Calls that come in while this side is idle arrive through the event loop.
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
        auto self = shared_from_this();
        readAvailable();
        processQueue();
      });
    }
  }
  ~Connection() {
    if (notifier_ && QCoreApplication::instance()) {
      notifier_->setEnabled(false);
      notifier_->deleteLater();
    }
    if (fd_ >= 0) ::close(fd_);
  }

  bool dead() const { return dead_; }
  bool serverSide() const { return serverSide_; }
  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }
  bool hasQueued() const { return !queue_.empty(); }
  std::size_t exportCount() const { return exports_.size(); }

  // Reads whatever the socket holds into the queue of whole messages; end of file or an error
  // marks the connection dead.
  void readAvailable() {
    if (dead_) return;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      splitMessages();
      markDead();
      return;
    }
    splitMessages();
  }

  // Handles the queued messages one at a time (a call that is served may serve further ones).
  bool processQueue() {
    auto self = shared_from_this();
    bool any = false;
    while (!queue_.empty()) {
      QCborArray m = std::move(queue_.front());
      queue_.pop_front();
      handle(m);
      any = true;
    }
    return any;
  }

  void send(const QCborArray& m) {
    if (dead_) throw ComError(kDisconnected, "", "The object invoked has disconnected from its clients.");
    QByteArray body = QCborValue(m).toCbor();
    std::string frame(4, '\0');
    uint32_t len = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xFF);
    frame.append(body.constData(), static_cast<std::size_t>(body.size()));
    std::size_t off = 0;
    while (off < frame.size()) {
      ssize_t n = ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Keep reading while the other side's buffer is full, so two sides writing at once never
        // block each other.
        pollfd p{fd_, POLLIN | POLLOUT, 0};
        ::poll(&p, 1, 1000);
        if (p.revents & POLLIN) readAvailable();
        if (dead_) break;
        continue;
      }
      markDead();
      break;
    }
    if (dead_) throw ComError(kDisconnected, "", "The object invoked has disconnected from its clients.");
  }

  // A synchronous call: sends it, then serves whatever comes in until its reply arrives.
  Variant call(uint32_t objectId, std::string_view member, CallKind kind, std::vector<Variant>& args);

  // Waits for the server's first message (the created object).
  ObjectPtr waitHello(int timeoutMs);

  QCborValue encode(const Variant& v);
  Variant decode(const QCborValue& v);

  void proxyGone(uint32_t id, int64_t absorbed) {
    imports_.erase(id);
    if (dead_) return;
    try {
      send(QCborArray{Release, static_cast<qint64>(id), static_cast<qint64>(absorbed)});
    } catch (const ComError&) {
    }
  }

  void markDead();

 private:
  void splitMessages() {
    std::size_t off = 0;
    while (in_.size() - off >= 4) {
      uint32_t len = 0;
      for (int i = 0; i < 4; ++i)
        len |= static_cast<uint32_t>(static_cast<unsigned char>(in_[off + static_cast<std::size_t>(i)])) << (8 * i);
      if (in_.size() - off - 4 < len) break;
      QCborValue v = QCborValue::fromCbor(QByteArray(in_.data() + off + 4, static_cast<qsizetype>(len)));
      off += 4 + len;
      if (v.isArray() && !v.toArray().isEmpty()) queue_.push_back(v.toArray());
    }
    in_.erase(0, off);
  }

  void handle(const QCborArray& m);
  void serveCall(const QCborArray& m);
  void sendError(qint64 callId, int32_t number, const std::string& source, const std::string& text) {
    try {
      send(QCborArray{Error, callId, static_cast<qint64>(number), QByteArray::fromStdString(source),
                      QByteArray::fromStdString(text)});
    } catch (const ComError&) {
    }
  }

  struct Export {
    ObjectPtr object;
    int64_t count = 0;  // references the other side has received and not yet released
  };

  int fd_;
  bool serverSide_;
  pid_t pid_;
  bool dead_ = false;
  QSocketNotifier* notifier_ = nullptr;
  std::string in_;
  std::deque<QCborArray> queue_;
  std::unordered_map<uint32_t, Export> exports_;
  std::unordered_map<const Object*, uint32_t> exportIds_;
  uint32_t nextExport_ = 1;
  std::unordered_map<uint32_t, std::weak_ptr<Proxy>> imports_;
  std::unordered_map<int64_t, QCborArray> replies_;  // by call id; the hello is call id 0
  std::unordered_set<int64_t> abandoned_;            // calls that ran out of time
  int64_t nextCall_ = 1;
};

class Proxy : public Object {
 public:
  Proxy(std::shared_ptr<Connection> c, uint32_t id, std::string cls)
      : conn_(std::move(c)), id_(id), class_(std::move(cls)) {}
  ~Proxy() override { conn_->proxyGone(id_, absorbed_); }
  Variant invoke(std::string_view member, CallKind kind, std::vector<Variant>& args) override {
    return conn_->call(id_, member, kind, args);
  }
  std::string className() const override { return class_; }
  const std::shared_ptr<Connection>& connection() const { return conn_; }
  uint32_t id() const { return id_; }
  void absorb() { ++absorbed_; }

 private:
  std::shared_ptr<Connection> conn_;
  uint32_t id_;
  std::string class_;
  int64_t absorbed_ = 0;
};

// Polls every live connection once, up to `timeoutMs` (0: only what is there), and handles what
// came in. Returns true when something was handled.
bool serveIncoming(int timeoutMs) {
  reapChildren();
  auto list = connections();  // a copy: handling may add or drop connections
  bool any = false;
  for (auto& c : list) any |= c->processQueue();
  if (any) return true;
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  for (auto& c : list)
    if (!c->dead()) {
      fds.push_back({c->fd(), POLLIN, 0});
      polled.push_back(c);
    }
  if (fds.empty()) {
    if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(std::min(timeoutMs, 50)) * 1000);
    return false;
  }
  int r = ::poll(fds.data(), fds.size(), timeoutMs);
  if (r <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents) polled[i]->readAvailable();
  for (auto& c : polled) any |= c->processQueue();
  return any;
}

void dropConnection(const Connection* c) {
  auto& list = connections();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == c) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void Connection::markDead() {
  if (dead_) return;
  auto self = shared_from_this();
  dead_ = true;
  if (notifier_) notifier_->setEnabled(false);
  ::shutdown(fd_, SHUT_RDWR);
  // The objects the other process held are released now; each is told first.
  auto exports = std::move(exports_);
  exports_.clear();
  exportIds_.clear();
  for (auto& [id, e] : exports) e.object->peerDisconnected();
  exports.clear();
  if (pid_ > 0) {
    state().unreaped.push_back(pid_);
    reapChildren();
    reapWhenEnded(pid_);
  }
  // The client has gone: nobody is left to serve, unless work under way is to be finished first.
  if (serverSide_ && state().workScopes == 0) endOrphan();
  dropConnection(this);
}

Variant Connection::call(uint32_t objectId, std::string_view member, CallKind kind, std::vector<Variant>& args) {
  auto self = shared_from_this();
  qint64 callId = nextCall_++;
  QCborArray encoded;
  for (const Variant& a : args) encoded.append(encode(a));
  send(QCborArray{Call, callId, static_cast<qint64>(objectId),
                  QByteArray(member.data(), static_cast<qsizetype>(member.size())), static_cast<int>(kind),
                  encoded});
  int timeout = std::exchange(state().nextCallTimeoutMs, 0);
  if (timeout <= 0) timeout = state().callTimeoutMs;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    auto it = replies_.find(callId);
    if (it != replies_.end()) {
      QCborArray r = std::move(it->second);
      replies_.erase(it);
      if (r.at(0).toInteger() == Error)
        throw ComError(static_cast<int32_t>(r.at(2).toInteger()), r.at(3).toByteArray().toStdString(),
                       r.at(4).toByteArray().toStdString());
      Variant result = decode(r.at(2));
      QCborArray back = r.at(3).toArray();
      if (static_cast<std::size_t>(back.size()) == args.size())
        for (std::size_t i = 0; i < args.size(); ++i) args[i] = decode(back.at(static_cast<qsizetype>(i)));
      return result;
    }
    if (dead_) throw ComError(kDisconnected, "", "The object invoked has disconnected from its clients.");
    if (timeout > 0 && Clock::now() >= deadline) {
      abandoned_.insert(callId);
      throw ComError(kCallTimeout, "", "This operation returned because the timeout period expired.");
    }
    serveIncoming(50);
  }
}

ObjectPtr Connection::waitHello(int timeoutMs) {
  auto self = shared_from_this();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto it = replies_.find(0);
    if (it != replies_.end()) {
      QCborArray r = std::move(it->second);
      replies_.erase(it);
      if (r.at(0).toInteger() == Error)
        throw ComError(static_cast<int32_t>(r.at(2).toInteger()), r.at(3).toByteArray().toStdString(),
                       r.at(4).toByteArray().toStdString());
      return decode(r.at(1)).toObject();
    }
    if (dead_ || Clock::now() >= deadline) break;
    serveIncoming(50);
  }
  markDead();
  throw ComError(kServerExecFailure, "", "Server execution failed");
}

QCborValue Connection::encode(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: return QCborArray{static_cast<int>(VarType::Empty)};
    case VarType::Integer: return QCborArray{static_cast<int>(VarType::Integer), *v.get<int16_t>()};
    case VarType::Long: return QCborArray{static_cast<int>(VarType::Long), *v.get<int32_t>()};
    case VarType::Double: return QCborArray{static_cast<int>(VarType::Double), *v.get<double>()};
    case VarType::Boolean: return QCborArray{static_cast<int>(VarType::Boolean), *v.get<bool>()};
    case VarType::String:
      return QCborArray{static_cast<int>(VarType::String), QByteArray::fromStdString(*v.get<std::string>())};
    case VarType::IntegerArray: {
      QCborArray a;
      for (int16_t x : *v.get<std::vector<int16_t>>()) a.append(x);
      return QCborArray{static_cast<int>(VarType::IntegerArray), a};
    }
    case VarType::Object: {
      const ObjectPtr& o = *v.get<ObjectPtr>();
      if (!o) return QCborArray{static_cast<int>(VarType::Object)};
      if (auto* p = dynamic_cast<Proxy*>(o.get()); p && p->connection().get() == this)
        return QCborArray{static_cast<int>(VarType::Object), 1, static_cast<qint64>(p->id())};
      uint32_t id;
      auto found = exportIds_.find(o.get());
      if (found != exportIds_.end()) {
        id = found->second;
      } else {
        id = nextExport_++;
        exportIds_[o.get()] = id;
        exports_[id].object = o;
      }
      ++exports_[id].count;
      return QCborArray{static_cast<int>(VarType::Object), 0, static_cast<qint64>(id),
                        QByteArray::fromStdString(o->className())};
    }
  }
  return QCborArray{0};
}

Variant Connection::decode(const QCborValue& value) {
  QCborArray a = value.toArray();
  switch (static_cast<VarType>(a.at(0).toInteger())) {
    case VarType::Empty: return Variant();
    case VarType::Integer: return Variant(static_cast<int16_t>(a.at(1).toInteger()));
    case VarType::Long: return Variant(static_cast<int32_t>(a.at(1).toInteger()));
    case VarType::Double: return Variant(a.at(1).toDouble());
    case VarType::Boolean: return Variant(a.at(1).toBool());
    case VarType::String: return Variant(a.at(1).toByteArray().toStdString());
    case VarType::IntegerArray: {
      std::vector<int16_t> v;
      for (const QCborValue& x : a.at(1).toArray()) v.push_back(static_cast<int16_t>(x.toInteger()));
      return Variant(std::move(v));
    }
    case VarType::Object: {
      if (a.size() < 3) return Variant(ObjectPtr());
      auto id = static_cast<uint32_t>(a.at(2).toInteger());
      if (a.at(1).toInteger() == 1) {  // one of ours, coming back
        auto it = exports_.find(id);
        return Variant(it == exports_.end() ? ObjectPtr() : it->second.object);
      }
      std::shared_ptr<Proxy> p;
      if (auto it = imports_.find(id); it != imports_.end()) p = it->second.lock();
      if (!p) {
        p = std::make_shared<Proxy>(shared_from_this(), id, a.at(3).toByteArray().toStdString());
        imports_[id] = p;
      }
      p->absorb();
      return Variant(ObjectPtr(p));
    }
  }
  return Variant();
}

void Connection::handle(const QCborArray& m) {
  switch (m.at(0).toInteger()) {
    case Hello: replies_[0] = m; break;
    case Reply:
    case Error:
      // The reply of a call that ran out of time has nobody waiting for it.
      if (abandoned_.erase(m.at(1).toInteger()) == 0) replies_[m.at(1).toInteger()] = m;
      break;
    case Call: serveCall(m); break;
    case Release: {
      auto id = static_cast<uint32_t>(m.at(1).toInteger());
      auto it = exports_.find(id);
      if (it == exports_.end()) break;
      it->second.count -= m.at(2).toInteger();
      if (it->second.count <= 0) {
        ObjectPtr last = std::move(it->second.object);  // released after the tables are consistent
        exportIds_.erase(last.get());
        exports_.erase(it);
        last.reset();
        if (serverSide_) maybeEndServer();
      }
      break;
    }
    default: break;
  }
}

void Connection::serveCall(const QCborArray& m) {
  qint64 callId = m.at(1).toInteger();
  State& st = state();
  if (!st.ending && (st.modalDepth > 0 || st.rejectCount > 0)) {
    if (st.modalDepth == 0) --st.rejectCount;
    ++st.rejected;
    sendError(callId, kCallRejected, "", "Call was rejected by callee.");
    return;
  }
  auto it = exports_.find(static_cast<uint32_t>(m.at(2).toInteger()));
  if (it == exports_.end()) {
    sendError(callId, kDisconnected, "", "The object invoked has disconnected from its clients.");
    return;
  }
  ObjectPtr target = it->second.object;  // kept alive for the call even if released meanwhile
  std::string member = m.at(3).toByteArray().toStdString();
  auto kind = static_cast<CallKind>(m.at(4).toInteger());
  std::vector<Variant> args;
  QCborArray result;
  try {
    for (const QCborValue& a : m.at(5).toArray()) args.push_back(decode(a));
    Variant r = target->invoke(member, kind, args);
    QCborArray back;
    for (const Variant& a : args) back.append(encode(a));
    result = QCborArray{Reply, callId, encode(r), back};
  } catch (const ComError& e) {
    sendError(callId, e.number(), e.source(), e.description());
    return;
  } catch (const std::exception& e) {
    sendError(callId, kFail, "", e.what());
    return;
  } catch (...) {
    sendError(callId, kFail, "", "Unexpected failure");
    throw;
  }
  try {
    send(result);
  } catch (const ComError&) {
  }
}

// ---------------------------------------------------------------------------------------------
// Server side

// A server whose client has gone ends; a modal loop that does not give way in time must not keep
// the process alive.
void endOrphan() {
  ::alarm(state().orphanSeconds);
  maybeEndServer();
}

void maybeEndServer() {
  auto& c = serverConnection();
  if (!c) return;
  if (!c->dead() && (c->exportCount() > 0 || state().serverLocks > 0)) return;
  // Ends from the event loop, after the calls under way have returned.
  if (QCoreApplication::instance())
    QTimer::singleShot(0, [] {
      auto& conn = serverConnection();
      if (conn && (conn->dead() || (conn->exportCount() == 0 && state().serverLocks == 0)))
        QCoreApplication::exit(0);
    });
}

std::string executableDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

const char kServeArg[] = "--automation-serve=";
const char kFdArg[] = "--automation-fd=";

ObjectPtr startServer(const std::string& progId, const std::string& executable) {
  std::string path = executable.rfind('/', 0) == 0 ? executable : executableDir() + "/" + executable;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw ComError(kServerExecFailure, "", "Server execution failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 3);  // the copy on 3 stays open across exec
  std::string a1 = std::string(kServeArg) + progId;
  std::string a2 = std::string(kFdArg) + "3";
  std::vector<char*> argv{path.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    throw ComError(kServerExecFailure, "", "Server execution failed");
  }
  auto c = std::make_shared<Connection>(sv[0], false, pid);
  connections().push_back(c);
  return c->waitHello(30000);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void registerClass(std::string_view progId, Factory factory) {
  state().classes[lower(progId)] = std::move(factory);
}

void registerServer(std::string_view progId, std::string_view executable) {
  state().servers[lower(progId)] = std::string(executable);
}

ObjectPtr createObject(std::string_view progId) {
  std::string key = lower(progId);
  State& st = state();
  if (auto it = st.classes.find(key); it != st.classes.end()) return it->second();
  if (auto it = st.servers.find(key); it != st.servers.end()) return startServer(std::string(progId), it->second);
  throw ComError(kClassNotRegistered, "", "Class not registered");
}

bool isRemote(const ObjectPtr& o) { return dynamic_cast<const Proxy*>(o.get()) != nullptr; }

int64_t serverProcessId(const ObjectPtr& o) {
  auto* p = dynamic_cast<const Proxy*>(o.get());
  return p ? p->connection()->pid() : 0;
}

int serverExitStatus(int64_t pid) {
  reapChildren();
  auto it = state().exitStatus.find(static_cast<pid_t>(pid));
  return it == state().exitStatus.end() ? -1 : it->second;
}

void setCallTimeout(int milliseconds) { state().callTimeoutMs = milliseconds; }

Variant callWithin(int milliseconds, const ObjectPtr& o, std::string_view member) {
  detail::requireObject(o);
  std::vector<Variant> args;
  // Taken by the first call to another process that this makes (none for an object of this one).
  state().nextCallTimeoutMs = std::max(milliseconds, 1);
  struct Clear {
    ~Clear() { state().nextCallTimeoutMs = 0; }
  } clear;
  return o->invoke(member, CallKind::Method, args);
}

int serve(int argc, char** argv) {
  std::string progId;
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind(kServeArg, 0) == 0) progId = std::string(a.substr(sizeof kServeArg - 1));
    if (a.rfind(kFdArg, 0) == 0) fd = std::atoi(std::string(a.substr(sizeof kFdArg - 1)).c_str());
  }
  if (progId.empty() || fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // programs this server starts must not hold its client's line
  static int appArgc = 1;
  static char* appArgv[] = {argv[0], nullptr};
  std::unique_ptr<QCoreApplication> own;
  if (!QCoreApplication::instance()) own = std::make_unique<QCoreApplication>(appArgc, appArgv);

  auto c = std::make_shared<Connection>(fd, true, 0);
  connections().push_back(c);
  serverConnection() = c;
  State& st = state();
  auto it = st.classes.find(lower(progId));
  try {
    if (it == st.classes.end()) throw ComError(kClassNotRegistered, "", "Class not registered");
    ObjectPtr o = it->second();
    c->send(QCborArray{Hello, c->encode(Variant(o))});
  } catch (const ComError& e) {
    try {
      c->send(QCborArray{Error, 0, static_cast<qint64>(e.number()), QByteArray::fromStdString(e.source()),
                         QByteArray::fromStdString(e.description())});
    } catch (const ComError&) {
    }
    return 1;
  }
  int rc = QCoreApplication::exec();
  // Whatever the client still held goes with the process.
  serverConnection().reset();
  connections().clear();
  return rc;
}

bool startedAsServer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind(kServeArg, 0) == 0) return true;
  return false;
}

ServerLock::ServerLock() { ++state().serverLocks; }
ServerLock::~ServerLock() {
  --state().serverLocks;
  maybeEndServer();
}

void setOrphanSeconds(unsigned seconds) { state().orphanSeconds = seconds > 0 ? seconds : 1; }

WorkScope::WorkScope() { ++state().workScopes; }
WorkScope::~WorkScope() {
  if (--state().workScopes > 0) return;
  auto& c = serverConnection();
  if (c && c->dead()) endOrphan();
}

bool clientConnected() {
  auto& c = serverConnection();
  return c && !c->dead();
}

// ---------------------------------------------------------------------------------------------

ModalScope::ModalScope() { ++state().modalDepth; }
ModalScope::~ModalScope() { --state().modalDepth; }
void rejectNextCalls(int n) { state().rejectCount = n; }
bool busy() { return !state().ending && (state().modalDepth > 0 || state().rejectCount > 0); }
int64_t rejectedCalls() { return state().rejected; }
void serveCallsWhileEnding() { state().ending = true; }

void pumpOnce() {
  serveIncoming(0);
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void pumpWait(int milliseconds) {
  serveIncoming(milliseconds);
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

float rnd() {
  uint32_t& x = state().rndState;
  x = (x * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  return static_cast<float>(x) / 16777216.0f;
}

bool retryWhileBusy(const std::function<void()>& call, int repeats) {
  for (int repeat = 0;; ++repeat) {
    try {
      call();
      return true;
    } catch (const ComError& e) {
      if (e.number() != kCallRejected) throw;
    }
    if (repeat >= repeats) break;
    auto passes = static_cast<long>(std::nearbyint(2000.0f * rnd()));  // half to even
    for (long i = 0; i < passes; ++i) pumpOnce();
  }
  prompt::message("Unable to release server reference.  Retry later.", prompt::Icon::Warning,
                  prompt::Buttons::OK, std::string("Remote Server Disconnect Error"));
  return false;
}

void callUntilAccepted(const std::function<void()>& call) {
  for (int repeat = 0;; ++repeat) {
    try {
      call();
      return;
    } catch (const ComError& e) {
      if (e.number() != kCallRejected) throw;
    }
    if (repeat < 10) {
      auto passes = static_cast<long>(std::nearbyint(2000.0f * rnd()));
      for (long i = 0; i < passes; ++i) pumpOnce();
    } else {
      pumpWait(20);
    }
  }
}

}  // namespace automation
