// Runs a utility as a child process from an argument vector (never through a shell), with a fixed
// clock and time zone and without a display, and collects its exit code and standard error.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace child {

// Wed Jan 02 02:03:55 1980 in UTC: every time line of a run reads so.
constexpr const char* kEpoch = "315626635";
constexpr const char* kTime = "Wed Jan 02 02:03:55 1980";

struct Result {
  int code = -1;  // -1 when it did not end by itself
  int signal = 0;  // the signal that ended it
  std::string err;
};

// `env` adds or replaces variables; a variable set to "" is removed. Standard input is empty.
// `meanwhile` runs while the child runs, with its process id and the file its output goes to.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {},
                  const std::function<void(pid_t, const std::string&)>& meanwhile = {}) {
  env.emplace("SOURCE_DATE_EPOCH", kEpoch);
  env.emplace("TZ", "UTC");
  env.emplace("DISPLAY", "");
  env.emplace("WAYLAND_DISPLAY", "");
  env.emplace("QT_QPA_PLATFORM", "");
  env.emplace("NOLK_PROMPT_SCRIPT", "");
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('='));
    if (!env.count(name)) vars.push_back(v);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  char errName[] = "/tmp/utility_err.XXXXXX";
  int errFd = mkstemp(errName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawn_file_actions_adddup2(&actions, errFd, 1);
  pid_t pid = 0;
  Result r;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    if (meanwhile) meanwhile(pid, errName);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(errFd);
  r.err = harness::readFile(errName);
  unlink(errName);
  return r;
}

}  // namespace child
