// nolkweb: serves the published sets of its configuration to browsers, or adds a user to an
// accounts file (the password read from standard input, never from the command line).
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "accounts.h"
#include "api.h"
#include "config.h"
#include "prompt.h"
#include "server.h"
#include "sets.h"

namespace {

// Set from the signal handler and polled by the wait loop in main every 200 ms.
std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

// Echo is turned off only when standard input is a terminal, and the old settings are restored
// after one line is read. The prompt then goes to standard error, so nothing is printed when the
// password is piped in. A trailing carriage return is dropped, so a password piped from a file
// with CRLF line ends is stored without it.
std::string readPassword(const char* question) {
  const bool tty = isatty(0);
  termios old{};
  if (tty) {
    std::cerr << question << std::flush;
    tcgetattr(0, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(0, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(0, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Exit code 2 marks a wrong command line, apart from 1 for a failure while running.
int usage() {
  std::cerr << "usage: nolkweb --config FILE\n"
               "       nolkweb --add-user NAME --accounts FILE   (the password is read from standard input)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, addUser, accounts;
  // Each option must be followed by its value. A trailing flag without one, or any unknown
  // argument, ends the program with the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--config" && i + 1 < argc) config = argv[++i];
    else if (a == "--add-user" && i + 1 < argc) addUser = argv[++i];
    else if (a == "--accounts" && i + 1 < argc) accounts = argv[++i];
    else return usage();
  }
  // Adding a user comes before --config and exits without starting the server.
  if (!addUser.empty()) {
    if (accounts.empty()) return usage();
    const std::string password = readPassword("Password: ");
    // The second prompt is asked only on a terminal; a piped password is read once.
    if (isatty(0) && readPassword("Again: ") != password) {
      std::cerr << "The passwords differ; nothing was changed.\n";
      return 1;
    }
    try {
      web::addUser(accounts, addUser, password);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
    std::cerr << "The user " << addUser << " is in " << accounts << ".\n";
    return 0;
  }
  if (config.empty()) return usage();

  // An engine failure ends a request, never the server.
  prompt::setFatalHandler([](const std::string& text) { throw prompt::FatalError{text}; });
  try {
    web::Config c = web::readConfig(config);
    // The threads one table's pass may use (the engine reads this once).
    setenv("NOLK_THREADS", std::to_string(c.tableThreads).c_str(), 1);
    web::Accounts acc;
    // Without an accounts file the Accounts object stays empty.
    if (!c.accounts.empty()) acc.load(c.accounts);
    web::Library library(c);
    web::Sessions sessions;
    web::HttpServer server(c, sessions);
    web::Api api(c, library, acc, sessions);
    api.install(server);
    const int port = server.start();
    // A negative port from start means the listen failed. Otherwise the printed port is the one
    // start returned, not c.port.
    if (port < 0) {
      std::cerr << "nolkweb: cannot listen on " << c.listen << ":" << c.port << "\n";
      return 1;
    }
    std::cout << "nolkweb: serving " << c.sets.size() << " set" << (c.sets.size() == 1 ? "" : "s") << " on http://"
              << c.listen << ":" << port << "/" << std::endl;
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // Ignoring SIGPIPE makes a write to a closed connection fail with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Runs only after a signal; the server stops before the Api and Library it uses are destroyed
    // at the end of the block.
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "nolkweb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
