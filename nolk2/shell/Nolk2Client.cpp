// The main program's callback object for the servers: each call names the window by its tag, and
// reaches that window's member of the same name; a call to a window that is gone or has no such
// member fails the server's call, never the program. A server whose process ends without saying
// Finished is ended for its window from the event loop, and only while that window still holds it.
#include "Nolk2Client.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "Form.h"
#include "TabChild.h"

namespace nolk2 {

using automation::ComError;

QWidget* FindFormByTag(const std::string& tag) {
  const QString wanted = QString::fromStdString(tag);
  for (QWidget* form : loadedForms()) {
    QVariant t = propertyByName(form, "Tag");
    if (t.isValid() && t.toString() == wanted) return form;
  }
  return nullptr;
}

namespace {

// The cell calls need a table window; anything else found under the tag fails the server's call.
TabChild* tableWindow(const std::string& tag, bool& found) {
  QWidget* form = FindFormByTag(tag);
  found = form != nullptr;
  if (!form) return nullptr;
  if (auto* t = qobject_cast<TabChild*>(form)) return t;
  throw ComError(automation::kMemberNotFound, "Nolk2", "The window " + tag + " does not take table cells.");
}

// A member of the window called by name; a window without it fails the server's call.
template <class... A>
void byName(const std::string& tag, const char* member, A... args) {
  QWidget* form = FindFormByTag(tag);
  if (!form) return;
  if (!QMetaObject::invokeMethod(form, member, Qt::DirectConnection, args...))
    throw ComError(automation::kMemberNotFound, "Nolk2",
                   std::string("The window ") + tag + " has no member " + member + ".");
}

}  // namespace

void Nolk2ClientClass::InText(const std::string& tag, int32_t row, int32_t col, const std::string& text,
                              const std::string& alignStr) {
  bool found = false;
  if (TabChild* w = tableWindow(tag, found)) w->OutText(row, col, text, alignStr);
  QApplication::processEvents();
}

void Nolk2ClientClass::InNumber(const std::string& tag, int32_t row, int32_t col, double number,
                                const std::string& formatStr, int32_t todo, int32_t done) {
  bool found = false;
  if (TabChild* w = tableWindow(tag, found)) w->OutNumber(row, col, number, formatStr, todo, done);
  QApplication::processEvents();
}

void Nolk2ClientClass::DeleteCell(const std::string& tag, int32_t row, int32_t col) {
  bool found = false;
  if (TabChild* w = tableWindow(tag, found)) w->DeleteCell(row, col);
  QApplication::processEvents();
}

void Nolk2ClientClass::InCells(const std::string& tag, const std::string& block) {
  bool found = false;
  // No pass of the pump here: the server waits for this call, and the window repaints from the
  // event loop while the server makes the next block.
  if (TabChild* w = tableWindow(tag, found)) w->OutCells(block);
}

namespace {

// The ending first, to a window that takes it; then its Disconnect.
void ended(const std::string& tag, int32_t ending, int32_t lost) {
  QWidget* form = FindFormByTag(tag);
  if (!form) return;
  if (form->metaObject()->indexOfMethod("ServerEnding(int,int)") >= 0)
    QMetaObject::invokeMethod(form, "ServerEnding", Qt::DirectConnection, Q_ARG(int, ending), Q_ARG(int, lost));
  byName(tag, "Disconnect");
}

}  // namespace

void Nolk2ClientClass::Finished(const std::string& tag, int32_t ending, int32_t lost) { ended(tag, ending, lost); }

void Nolk2ClientClass::ExportProgress(const std::string& tag, int32_t todo, int32_t done) {
  byName(tag, "ExportProgress", Q_ARG(int, todo), Q_ARG(int, done));
}

void Nolk2ClientClass::ExportName(const std::string& tag, const std::string& nm) {
  byName(tag, "ExportName", Q_ARG(QString, QString::fromStdString(nm)));
}

void Nolk2ClientClass::ExportSubProcess(const std::string& tag, const std::string& s) {
  byName(tag, "ExportSubProcess", Q_ARG(QString, QString::fromStdString(s)));
}

void Nolk2ClientClass::peerDisconnected() {
  if (owner_.empty()) return;
  // The server's process has ended while it still held this object: it will never say Finished.
  // Told later, from the event loop, not from inside the connection's teardown.
  // Only while its window still holds this object: a window that has let the server go may
  // already talk to its next server under the same tag.
  const std::string tag = owner_;
  std::weak_ptr<automation::Object> self = weak_from_this();
  QTimer::singleShot(0, qApp, [tag, self] {
    if (self.expired()) return;
    QWidget* form = FindFormByTag(tag);
    if (!form || !propertyByName(form, "IsConnected").toBool()) return;
    try {
      ended(tag, kServerEnded, 0);
    } catch (const ComError&) {
      // a window without Disconnect: nothing to end
    }
  });
}

Release ReleaseServer(const automation::ObjectPtr& server, const automation::ObjectPtr& client) {
  bool dropped = false;
  try {
    if (!automation::retryWhileBusy(
            [&] { dropped = automation::call(server, "DropObjectReference", client).toBool(); }))
      return Release::StillBusy;
  } catch (const ComError& e) {
    if (e.number() != automation::kDisconnected) throw;
    dropped = true;
  }
  return dropped ? Release::Released : Release::Refused;
}

void AbandonServer(const automation::ObjectPtr& server, const automation::ObjectPtr& client) {
  for (const char* member : {"Endit", "DropObjectReference"}) {
    try {
      if (std::string(member) == "Endit") automation::call(server, member);
      else automation::call(server, member, client);
    } catch (const ComError&) {
    }
  }
}

const automation::DispatchTable& Nolk2ClientClass::dispatch() const {
  using C = Nolk2ClientClass;
  static const automation::DispatchTable table =
      automation::DispatchTable::of<C>()
          .method("InText",
                  [](C& c, automation::Args& a) {
                    c.InText(a.str(0), a.lng(1), a.lng(2), a.str(3), a.str(4));
                    return automation::Variant();
                  })
          .method("InNumber",
                  [](C& c, automation::Args& a) {
                    c.InNumber(a.str(0), a.lng(1), a.lng(2), a.dbl(3), a.str(4), a.lng(5), a.lng(6));
                    return automation::Variant();
                  })
          .method("DeleteCell",
                  [](C& c, automation::Args& a) {
                    c.DeleteCell(a.str(0), a.lng(1), a.lng(2));
                    return automation::Variant();
                  })
          .method("InCells",
                  [](C& c, automation::Args& a) {
                    c.InCells(a.str(0), a.str(1));
                    return automation::Variant();
                  })
          .method("Finished",
                  [](C& c, automation::Args& a) {
                    c.Finished(a.str(0), a.has(1) ? a.lng(1) : automation::kRunDone, a.has(2) ? a.lng(2) : 0);
                    return automation::Variant();
                  })
          .method("ExportProgress",
                  [](C& c, automation::Args& a) {
                    c.ExportProgress(a.str(0), a.lng(1), a.lng(2));
                    return automation::Variant();
                  })
          .method("ExportName",
                  [](C& c, automation::Args& a) {
                    c.ExportName(a.str(0), a.str(1));
                    return automation::Variant();
                  })
          .method("ExportSubProcess", [](C& c, automation::Args& a) {
            c.ExportSubProcess(a.str(0), a.str(1));
            return automation::Variant();
          });
  return table;
}

}  // namespace nolk2
