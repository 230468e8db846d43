// vyr_conformance --ws-echo PATH [--filter TEXT] [--verbose] [--list]
// Runs every conformance case against ws-echo: per case a fresh listener, a fresh ws-echo process
// (with a bounded wait for its end, killed past it), the case's judgement, and ws-echo's exit status
// checked against what the case expects. Prints one verdict line per case and a summary; the exit
// status is 1 when any case FAILED.
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vyrConformanceServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vyrtest::TCaseResult;
using vyrtest::TVerdict;

constexpr int cSanitizerExit = 86;  // a sanitizer report in ws-echo, told apart from its own exit codes
constexpr auto cConnectTimeout = 20s;
constexpr auto cExitTimeout = 10s;
constexpr std::size_t cMaxLog = 4096;

// ws-echo's environment: ours, with sanitizer reports turned into a distinct exit status.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  bool asan = false, ubsan = false;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":exitcode=" + std::to_string(cSanitizerExit);
      asan = true;
    } else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
      entry += ":exitcode=" + std::to_string(cSanitizerExit);
      ubsan = true;
    }
    env.push_back(std::move(entry));
  }
  if (!asan) env.push_back("ASAN_OPTIONS=exitcode=" + std::to_string(cSanitizerExit));
  if (!ubsan) env.push_back("UBSAN_OPTIONS=exitcode=" + std::to_string(cSanitizerExit));
  return env;
}

class TChild {
public:
  TChild(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnv) {
    char name[] = "/tmp/vyr-conformance-XXXXXX";
    FLog = ::mkstemp(name);
    if (FLog < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    ::unlink(name);  // the open descriptor is all we need
    std::vector<char*> argv, envp;
    for (const auto& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : aEnv) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, FLog, 1);
    posix_spawn_file_actions_adddup2(&actions, FLog, 2);
    const int rc = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + aArgs[0] + ": " + std::strerror(rc));
  }
  ~TChild() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FLog >= 0) ::close(FLog);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // True when the process ended within aTimeout; its wait status is then in Status().
  bool WaitExit(std::chrono::milliseconds aTimeout) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(aTimeout.count()));
      ::close(pidfd);
      if (ready <= 0) return false;
      return Reap(0);
    }
    // Without pidfd: bounded polling of the status, as vyrWait.h does.
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      if (Reap(WNOHANG)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    Reap(0);
  }
  int Status() const { return FStatus; }
  std::string Log() const {
    std::string text(cMaxLog, '\0');
    const auto n = ::pread(FLog, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

private:
  bool Reap(int aFlags) {
    if (::waitpid(FPid, &FStatus, aFlags) != FPid) return false;
    FReaped = true;
    return true;
  }
  pid_t FPid = -1;
  int FLog = -1;
  int FStatus = 0;
  bool FReaped = false;
};

struct TOutcome {
  TCaseResult Result;
  std::string Log;  // what ws-echo printed
};

TOutcome RunCase(const std::string& aEcho, const vyrtest::TConformanceCase& aCase, const std::vector<std::string>& aEnv) {
  vyrtest::TConformanceListener listener;
  std::vector<std::string> args{aEcho};
  if (aCase.ValidateUTF8) args.push_back("--validate-utf8");
  if (aCase.Deflate) args.push_back("--deflate");
  args.push_back("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/case/" + aCase.Id);
  TChild child(args, aEnv);

  TCaseResult result;
  {
    auto connection = listener.Accept(cConnectTimeout, aCase.Timeout);
    if (!connection) {
      result = TCaseResult::Failed("ws-echo did not connect within " + std::to_string(cConnectTimeout.count()) + " s");
    } else {
      try {
        connection->ReadRequest();
        result = aCase.Run(*connection);
      } catch (const vyrtest::TCaseFailure& e) {
        result = TCaseResult::Failed(e.what());
      } catch (const std::exception& e) {
        result = TCaseResult::Failed(std::string("the server failed: ") + e.what());
      }
    }
  }  // our socket closes here, so a client that still waits sees the end

  if (!child.WaitExit(cExitTimeout)) {
    child.Kill();
    if (result.Verdict != TVerdict::vdFailed)
      result = TCaseResult::Failed("ws-echo did not end within " + std::to_string(cExitTimeout.count()) + " s after the connection");
    return {result, child.Log()};
  }
  const int status = child.Status();
  std::string exitFault;
  if (WIFSIGNALED(status)) {
    exitFault = "ws-echo died of signal " + std::to_string(WTERMSIG(status));
  } else {
    // 1 is also ws-echo's status after a protocol failure on an open connection, which many cases
    // provoke on purpose; whether the connection opened is judged by the case itself.
    const int code = WEXITSTATUS(status);
    const bool opened = code == 0, refused = code == 1;
    if (code == cSanitizerExit)
      exitFault = "ws-echo reported a sanitizer error";
    else if (!opened && !refused)
      exitFault = "ws-echo exited with " + std::to_string(code);
    else if (aCase.Opening == vyrtest::TOpening::opFails && !refused)
      exitFault = "ws-echo says the connection opened (exit 0) although the answer had to be refused";
  }
  if (!exitFault.empty() && result.Verdict != TVerdict::vdFailed) result = TCaseResult::Failed(exitFault);
  else if (!exitFault.empty()) result.Reason += "; " + exitFault;
  return {result, child.Log()};
}

std::string Indent(const std::string& aText) {
  std::string out = "      | ";
  for (const char c : aText) {
    out += c;
    if (c == '\n') out += "      | ";
  }
  return out;
}

int Usage() {
  std::fprintf(stderr, "usage: vyr_conformance --ws-echo PATH [--filter TEXT] [--verbose] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string echo, filter;
  bool verbose = false, list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ws-echo" && i + 1 < argc) echo = argv[++i];
    else if (arg == "--filter" && i + 1 < argc) filter = argv[++i];
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--list") list = true;
    else return Usage();
  }
  if (echo.empty() && !list) return Usage();

  const auto cases = vyrtest::ConformanceCases();
  const auto env = ChildEnvironment();
  std::map<TVerdict, int> counts;
  std::map<std::string, int> nonStrictReasons;
  std::vector<std::string> failed;
  for (const auto& c : cases) {
    const std::string name = c.Id + " " + c.Group + ": " + c.Title;
    if (!filter.empty() && name.find(filter) == std::string::npos && c.Id.rfind(filter, 0) != 0) continue;
    if (list) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    TOutcome outcome;
    try {
      outcome = RunCase(echo, c, env);
    } catch (const std::exception& e) {
      outcome.Result = TCaseResult::Failed(std::string("could not run the case: ") + e.what());
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const auto& r = outcome.Result;
    ++counts[r.Verdict];
    std::printf("%-10s %-7s %s (%lld ms)%s%s\n", vyrtest::VerdictName(r.Verdict), c.Id.c_str(), (c.Group + ": " + c.Title).c_str(),
                static_cast<long long>(ms), r.Reason.empty() ? "" : "\n           ", r.Reason.c_str());
    if (r.Verdict == TVerdict::vdNonStrict) ++nonStrictReasons[r.Reason];
    if (r.Verdict == TVerdict::vdFailed) failed.push_back(c.Id);
    if ((verbose || r.Verdict == TVerdict::vdFailed) && !outcome.Log.empty())
      std::printf("      ws-echo said:\n%s\n", Indent(outcome.Log).c_str());
    std::fflush(stdout);
  }
  if (list) return 0;
  if (!nonStrictReasons.empty()) {
    std::printf("\nNON-STRICT by reason:\n");
    for (const auto& [reason, count] : nonStrictReasons) std::printf("  %3d  %s\n", count, reason.c_str());
  }
  if (!failed.empty()) {
    std::printf("\nFAILED:");
    for (const auto& id : failed) std::printf(" %s", id.c_str());
    std::printf("\n");
  }
  std::printf("\nconformance: %d OK, %d NON-STRICT, %d SKIPPED, %d FAILED\n", counts[TVerdict::vdOk], counts[TVerdict::vdNonStrict],
              counts[TVerdict::vdSkipped], counts[TVerdict::vdFailed]);
  return failed.empty() ? 0 : 1;
}
