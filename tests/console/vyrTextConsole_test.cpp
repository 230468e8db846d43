// The program vyrCryptoAPI as a text console: started as a child process, fed a script through its
// standard input and judged by what it prints, against local peers only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vyrBeastServer.h"
#include "vyrWait.h"

namespace {

using namespace std::chrono_literals;

struct TRunResult {
  int ExitStatus = -1;  // -1: killed after the time bound
  std::string Output;   // standard output and standard error, as they came
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A program started with its input and output on pipes (standard error joins the output).
class TChild {
public:
  explicit TChild(std::vector<std::string> aArgs) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (auto& arg : aArgs) argv.push_back(arg.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    FInput = input[1];
    FOutput = output[0];
    signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end the test with it
  }
  ~TChild() {
    if (FPid > 0) Signal(SIGKILL);
    CloseInput();
    close(FOutput);
  }
  void Write(const std::string& aText) {
    EXPECT_EQ(write(FInput, aText.data(), aText.size()), static_cast<ssize_t>(aText.size()));
  }
  void CloseInput() {
    if (FInput >= 0) close(FInput);
    FInput = -1;
  }
  // The first line containing aText, read within aBound; "" when none came (end of output or time).
  std::string LineWith(const std::string& aText, std::chrono::milliseconds aBound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    for (std::size_t from = 0;;) {
      for (std::size_t end; (end = FOutputSoFar.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = FOutputSoFar.substr(from, end - from);
        if (line.find(aText) != std::string::npos) {
          FSeen += FOutputSoFar.substr(0, end + 1);
          FOutputSoFar.erase(0, end + 1);
          return line;
        }
      }
      if (!ReadSome(deadline)) return {};
    }
  }
  // Everything up to the end of the output, within aBound.
  std::string ReadAll(std::chrono::milliseconds aBound) {
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    while (ReadSome(deadline)) {
    }
    return FSeen + FOutputSoFar;
  }
  // The exit status (128 + the signal when one ended it); -1 when it had to be killed after aBound.
  int Wait(std::chrono::milliseconds aBound = 10s) {
    int status = 0;
    if (!vyrtest::WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, aBound)) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      FPid = -1;
      return -1;
    }
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Signal(int aSignal) {
    kill(FPid, aSignal);
    return Wait();
  }
  std::string Output() const { return FSeen + FOutputSoFar; }
  pid_t Pid() const { return FPid; }

private:
  bool ReadSome(std::chrono::steady_clock::time_point aDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - std::chrono::steady_clock::now());
    pollfd fd{FOutput, POLLIN, 0};
    if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    std::array<char, 4096> buffer{};
    const auto got = read(FOutput, buffer.data(), buffer.size());
    if (got <= 0) return false;
    FOutputSoFar.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }
  pid_t FPid = -1;
  int FInput = -1, FOutput = -1;
  std::string FOutputSoFar;  // not yet passed by LineWith
  std::string FSeen;         // lines LineWith passed
};

// Runs the program with aArgs, writes aScript to its input, closes the input and collects what it
// prints until it ends; a program still running after aBound is killed.
TRunResult RunProgram(const std::vector<std::string>& aArgs, const std::string& aScript,
                      std::chrono::milliseconds aBound = 60s) {
  std::vector<std::string> args{VYR_CRYPTOAPI_PROGRAM};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  TChild program(args);
  // The console takes one line at a time, so the whole script fits the pipe before it is read.
  program.Write(aScript);
  program.CloseInput();
  TRunResult result;
  result.Output = program.ReadAll(aBound);
  result.ExitStatus = program.Wait();
  if (result.ExitStatus == -1) ADD_FAILURE() << "the program did not end; it printed:\n" << result.Output;
  return result;
}

// True when aLines holds lines containing aWanted, in this order (other lines may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& aLines, const std::vector<std::string>& aWanted) {
  std::size_t next = 0;
  for (const auto& line : aLines)
    if (next < aWanted.size() && line.find(aWanted[next]) != std::string::npos) ++next;
  if (next == aWanted.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no line with \"" << aWanted[next] << "\" in order";
}

bool HasLine(const std::vector<std::string>& aLines, const std::string& aLine) {
  return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

TEST(TextConsole, ConnectsThroughThePanelAndPrintsTheLog) {
  // The Coinbase component is attached from the start: the peer's texts reach the log as its
  // channel messages.
  vyrtest::TBeastServerOptions options;
  options.Greeting = R"({"channel":"ticker","events":[]})";
  vyrtest::TBeastServer server(options);
  const auto run = RunProgram({"--console"}, "set txtHost 127.0.0.1\n"
                                             "set txtPort " + std::to_string(server.Port()) + "\n"
                                             "set txtParameters /\n"
                                             "set chkTLS 0\n"
                                             "start\n"
                                             "waitfor #connected\n"
                                             "waitfor #coinbase message: \n"
                                             "send {\"channel\":\"status\",\"events\":[]}\n"
                                             "waitfor status\n"
                                             "stop\n"
                                             "waitfor #disconnected\n"
                                             "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = run.Lines();
  EXPECT_TRUE(InOrder(lines, {"#connected coinbase", R"(#coinbase message: {"channel":"ticker","events":[]})",
                              R"(#coinbase message: {"channel":"status","events":[]})", "#disconnected coinbase"}));
  EXPECT_EQ(run.Output.find("error: "), std::string::npos);
  EXPECT_EQ(server.Connections(), 1);
}

TEST(TextConsole, ReportsErrorsOnOneLineAndGoesOn) {
  const struct {
    const char* Name;
    const char* Script;
    const char* Error;
  } cases[] = {
      {"bad port at Start", "set txtPort abc\nstart\n", "error: 'abc' is not a valid integer value"},
      {"unknown console command", "frobnicate a b\n", "error: Unknown console command (type \"help\")"},
      {"unknown field", "set txtNoSuchField 1\n", "error: Unknown field (type \"fields\" for the list)"},
      {"check box value", "set chkTLS maybe\n", "error: chkTLS takes 1 or 0"},
      {"unknown command", "press btnNoSuch\n", "error: Unknown command (type \"commands\" for the list)"},
      {"unknown page", "show NOPAGE\n", "error: Unknown page (type \"pages\" for the list)"},
      {"bad seconds", "wait soon\n", "error: wait needs a number of seconds"},
      {"setfile without a file", "setfile txtCoinbaseProductId\n", "error: setfile needs a field and a file"},
      {"setfile of a missing file", "setfile txtCoinbaseProductId /nonexistent/vyr-no-such-file\n",
       "error: setfile could not read the file"},
      {"setfile of an unknown field", "setfile txtNoSuchField /etc/hostname\n",
       "error: Unknown field (type \"fields\" for the list)"},
      {"setfile of a device", "setfile txtCoinbaseProductId /dev/zero\n", "error: /dev/zero is not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // "pages" after the error shows that the console went on with the next line.
    const auto run = RunProgram({"--console"}, std::string(c.Script) + "pages\n");
    SCOPED_TRACE(run.Output);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_TRUE(InOrder(run.Lines(), {c.Error, "* tabCOINBASE: COINBASE"}));
  }
}

TEST(TextConsole, NeverShowsASecretTyped) {
  const std::string canary = "Kanarie7Vogel";  // in every line of the key and in every mistyped argument
  const std::string pem = "-----BEGIN EC PRIVATE KEY-----\n"
                          "MHcCAQEE" + canary + "line1\n"
                          "AwEHoUQDQgAE" + canary + "line2\n"
                          "-----END EC PRIVATE KEY-----\n";
  char keyPath[] = "/tmp/vyr-console-key-XXXXXX";
  const int keyFd = mkstemp(keyPath);
  ASSERT_GE(keyFd, 0);
  ASSERT_EQ(write(keyFd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
  close(keyFd);
  const auto run = RunProgram({"--console"}, "set txtCoinbaseApiSecret s3cr3t\n"
                                             "sett txtCoinbaseApiSecret s3cr3t\n"
                                             // a key pasted whole, and the same key pasted without "set"
                                             "set txtCoinbaseApiSecret " + pem + pem +
                                             "press " + canary + "\n"
                                             "show " + canary + "\n"
                                             "wait " + canary + "\n"
                                             "set " + canary + " x\n"
                                             "setfile " + canary + " " + keyPath + "\n"
                                             "setfile txtCoinbaseApiSecret " + keyPath + "\n"
                                             "waitfor " + canary + " 0.1\n"
                                             "fields\n");
  unlink(keyPath);
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.Output.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(run.Output.find(canary), std::string::npos);
  EXPECT_EQ(run.Output.find("MHcCAQEE"), std::string::npos);
  const auto lines = run.Lines();
  // The file's key without its last line break: one star a character.
  EXPECT_TRUE(HasLine(lines, "txtCoinbaseApiSecret = " + std::string(pem.size() - 1, '*')));
  EXPECT_TRUE(HasLine(lines, "error: Unknown console command (type \"help\")"));
  EXPECT_TRUE(HasLine(lines, "error: no matching log line within 0.1 s"));
}

TEST(TextConsole, MultiLineValuesFromAPastedBlockOrAFile) {
  char path[] = "/tmp/vyr-console-value-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "first line\nsecond line\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  const struct {
    const char* Name;
    std::string Script;
    std::string Shown;  // the field as "fields" prints it
  } cases[] = {
      {"pasted block, up to its END line", "set txtCoinbaseProductId -----BEGIN TEST BLOCK-----\nabc\r\n  def\n-----END TEST BLOCK-----\n",
       "txtCoinbaseProductId = -----BEGIN TEST BLOCK-----\nabc\ndef\n-----END TEST BLOCK-----\n"},
      {"another label's END line is part of the block",
       "set txtCoinbaseProductId -----BEGIN A-----\n-----END B-----\n-----END A-----\n",
       "txtCoinbaseProductId = -----BEGIN A-----\n-----END B-----\n-----END A-----\n"},
      {"file, without its last line break", "setfile txtCoinbaseProductId " + std::string(path) + "\n",
       "txtCoinbaseProductId = first line\nsecond line\n"},
      {"an ordinary value stays one line", "set txtCoinbaseProductId ETH-USD\n", "txtCoinbaseProductId = ETH-USD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto run = RunProgram({"--console"}, c.Script + "fields\n");
    SCOPED_TRACE(run.Output);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.Output.find(c.Shown), std::string::npos);
    EXPECT_EQ(run.Output.find("error: "), std::string::npos);
  }
  unlink(path);

  // A block whose END line never comes is not set, and says so once the input ends.
  const auto run = RunProgram({"--console"}, "set txtCoinbaseProductId -----BEGIN TEST-----\nabc\nfields\n");
  SCOPED_TRACE(run.Output);
  EXPECT_TRUE(HasLine(run.Lines(), "error: the PEM block ended without its END line; the field was not set"));
  EXPECT_EQ(run.Output.find("abc"), std::string::npos);
}

TEST(TextConsole, ServerTextCannotDriveTheTerminal) {
  vyrtest::TBeastServerOptions options;
  options.Greeting = "{\"channel\":\"ticker\",\"x\":\"\x1b[2J\x1b]0;owned\x07\r\xc2\x9b" "6n\ttab\"}";
  vyrtest::TBeastServer server(options);
  const auto run = RunProgram({"--console"}, "set txtHost 127.0.0.1\n"
                                             "set txtPort " + std::to_string(server.Port()) + "\n"
                                             "set txtParameters /\n"
                                             "set chkTLS 0\n"
                                             "start\n"
                                             "waitfor #connected\n"
                                             "waitfor owned\n"
                                             "stop\n"
                                             "waitfor #disconnected\n"
                                             "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.Output.find('\x07'), std::string::npos);
  EXPECT_EQ(run.Output.find('\r'), std::string::npos);
  EXPECT_EQ(run.Output.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(run.Output.find(R"(\x1b[2J\x1b]0;owned\x07\x0d\u009b6n)" "\ttab"), std::string::npos);
}

TEST(TextConsole, ShowsPagesAndTheirFieldsAndCommands) {
  const auto run = RunProgram({"--console"}, "show coinbase/rest public api\n"
                                             "pages\n"
                                             "fields\n"
                                             "commands\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(InOrder(run.Lines(), {"* tabCOINBASE: COINBASE", "      tabCoinbaseWebSocket: WebSocket API",
                                    "    * tabCoinbaseRESTPublic: REST Public API", "[connection panel]",
                                    "txtHost = ", "chkTLS = ", "[COINBASE]", "txtCoinbaseProductId = BTC-USD",
                                    "btnStart: Start", "btnStop: Stop", "btnCoinbaseGetTime: Get Time"}));
}

TEST(TextConsole, WaitForThatTimesOutEndsWithStatusOne) {
  const auto run = RunProgram({"--console"}, "waitfor never printed 0.2\nquit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_TRUE(HasLine(run.Lines(), "error: no matching log line within 0.2 s"));
}

TEST(TextConsole, TradesAgainstTheSimulatedVenue) {
  const auto run = RunProgram({"--console", "--sim"}, "fields\n"
                                                      "start\n"
                                                      "waitfor #connected\n"
                                                      "press Subscribe Ticker\n"
                                                      "waitfor #coinbase message: \n"
                                                      "press btnCoinbaseGetTime\n"
                                                      "waitfor epochSeconds\n"
                                                      "stop\n"
                                                      "waitfor #disconnected\n"
                                                      "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = run.Lines();
  EXPECT_TRUE(InOrder(lines, {"Simulated venues running", "txtHost = 127.0.0.1", "#connected",
                              "#coinbase message: ", "epochSeconds", "#disconnected"}));
  EXPECT_EQ(run.Output.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(run.Output.find("error: "), std::string::npos);
}

// Spot and futures of one venue: sub-pages sharing captions, each press on the one shown.
TEST(TextConsole, BinanceAgainstTheSimulatedVenue) {
  const auto run = RunProgram({"--console", "--sim"}, "show BINANCE/Futures\n"
                                                      "set chkBinanceUserStream 0\n"
                                                      "start\n"
                                                      "waitfor #connected\n"
                                                      "press Subscribe Mark Price\n"
                                                      "waitfor markPriceUpdate\n"
                                                      "press Ping\n"
                                                      "waitfor Ping ok\n"
                                                      "stop\n"
                                                      "waitfor #disconnected\n"
                                                      "show BINANCE/Stocks\n"
                                                      "set chkBinanceUserStream 1\n"
                                                      "start\n"
                                                      "waitfor outboundAccountPosition\n"
                                                      "press Account Information\n"
                                                      "waitfor makerCommission\n"
                                                      "stop\n"
                                                      "waitfor #disconnected\n"
                                                      "fields\n"
                                                      "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(InOrder(run.Lines(), {"#connected", "markPriceUpdate", "Ping ok", "#disconnected", "#connected",
                                    "outboundAccountPosition", "makerCommission", "#disconnected",
                                    "txtBinanceApiSecret = ****"}));
  EXPECT_EQ(run.Output.find("error: "), std::string::npos);
}

// The KRAKEN page through the program: both sub-pages, a public and a private subscription, public
// and signed REST, and a decimal that does not convert.
TEST(TextConsole, KrakenPageAgainstTheSimulatedVenue) {
  const auto run = RunProgram({"--console", "--sim"}, "show KRAKEN\n"
                                                      "start\n"
                                                      "waitfor #connected to KRAKEN server\n"
                                                      "press Subscribe Ticker\n"
                                                      "waitfor #subscribed: ticker XBT/USD ticker\n"
                                                      "press Subscribe OwnTrades\n"
                                                      "waitfor #subscribed: ownTrades\n"
                                                      "press Get ServerTime\n"
                                                      "waitfor unixtime\n"
                                                      "press Get AccountBalance\n"
                                                      "waitfor ZUSD\n"
                                                      "stop\n"
                                                      "waitfor #disconnected\n"
                                                      "show KRAKEN/Futures\n"
                                                      "set txtKrakenFuturesLimitOrderPrice abc\n"
                                                      "press Limit Order\n"
                                                      "start\n"
                                                      "waitfor #connected Kraken Futures\n"
                                                      "press Subscribe Ticker\n"
                                                      "waitfor #subscribed: ticker PI_XBTUSD\n"
                                                      "press Get Accounts\n"
                                                      "waitfor cashAccount\n"
                                                      "stop\n"
                                                      "waitfor #disconnected\n"
                                                      "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = run.Lines();
  EXPECT_TRUE(InOrder(lines, {"#connected to KRAKEN server", "#subscribed: ticker XBT/USD ticker", "#subscribed: ownTrades",
                              "unixtime", "ZUSD", "#disconnected", "error: 'abc' is not a valid floating point value",
                              "#connected Kraken Futures", "#subscribed: ticker PI_XBTUSD", "cashAccount", "#disconnected"}));
  EXPECT_EQ(run.Output.find("#error: "), std::string::npos);
}

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-console-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

TEST(ProgramOptions, AnEndpointsFileIsRefusedBeforeAnythingStarts) {
  const std::string dir = TempDir();
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/endpoints.json", "vyrCryptoAPI: endpoints file /nonexistent/endpoints.json: cannot be read"},
      {dir + "/bad.json", "vyrCryptoAPI: endpoints file " + dir + "/bad.json: unknown component \"NOVENUE\" (known: "},
  };
  std::ofstream(dir + "/bad.json") << R"({"NOVENUE": {"Rest": "https://example.org"}})";
  for (const auto& [file, error] : cases) {
    const auto run = RunProgram({"--console", "--sim", "--endpoints", file}, "start\n");
    SCOPED_TRACE(run.Output);
    EXPECT_EQ(run.ExitStatus, 2);
    ASSERT_EQ(run.Lines().size(), 1u);  // not even the simulator started
    EXPECT_TRUE(run.Lines()[0].starts_with(error)) << run.Lines()[0];
  }
  std::filesystem::remove_all(dir);
}

TEST(ProgramOptions, ALogFolderOthersCanWriteIntoOrALinkIsRefused) {
  const std::string dir = TempDir();
  const std::string open = dir + "/open", link = dir + "/link";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  std::filesystem::create_directory_symlink(TempDir(), link);
  const std::pair<std::string, std::string> cases[] = {
      {open, "vyrCryptoAPI: --log-dir " + open + ": other users can write into it"},
      {link, "vyrCryptoAPI: --log-dir " + link + ": a symbolic link"},
  };
  for (const auto& [folder, error] : cases) {
    const auto run = RunProgram({"--console", "--log-dir", folder}, "quit\n");
    SCOPED_TRACE(run.Output);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Lines(), std::vector<std::string>{error});
  }
  std::filesystem::remove_all(std::filesystem::read_symlink(link));
  std::filesystem::remove_all(dir);
}

TEST(ProgramOptions, TheFileWinsOverTheSimulatorAndTheListShowsBoth) {
  const std::string dir = TempDir();
  std::ofstream(dir + "/endpoints.json") << R"({"COINBASE": {"Rest": "https://127.0.0.1:1/elsewhere"}})";
  const auto run = RunProgram({"--sim", "--endpoints", dir + "/endpoints.json", "--list-endpoints"}, "");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = run.Lines();
  EXPECT_TRUE(HasLine(lines, "COINBASE.Rest = https://127.0.0.1:1/elsewhere"));
  EXPECT_TRUE(InOrder(lines, {"COINBASE.MarketDataStream = wss://127.0.0.1:", "COINBASE.UserStream = wss://127.0.0.1:",
                              "COINBASE.RestSandbox = https://127.0.0.1:", "COINBASE.RootCertFile = /"}));
  std::filesystem::remove_all(dir);
}

// The simulator in one process, the console in another, joined by the file the simulator writes;
// the credentials are typed in with set.
TEST(ProgramOptions, TheSimulatorsEndpointFileDrivesTheConsole) {
  const std::string dir = TempDir();
  const std::string file = dir + "/endpoints.json";
  TChild sim({VYR_VENUE_SIM_PROGRAM, "--no-stdin", "--write-endpoints", file});
  const std::string key = sim.LineWith("COINBASE txtCoinbaseApiKey: ");
  const std::string secret = sim.LineWith("COINBASE txtCoinbaseApiSecret: ");
  ASSERT_FALSE(sim.LineWith("Endpoints written to " + file).empty()) << sim.Output();
  ASSERT_FALSE(key.empty() || secret.empty()) << sim.Output();
  const auto value = [](const std::string& aLine) { return aLine.substr(aLine.find(": ") + 2); };
  const auto run = RunProgram({"--console", "--endpoints", file},
                              "set txtCoinbaseApiKey " + value(key) + "\n"
                              "set txtCoinbaseApiSecret " + value(secret) + "\n"
                              "start\n"
                              "waitfor #connected coinbase\n"
                              "press Subscribe User\n"
                              "waitfor #coinbase subscriptions: \n"
                              "press List Accounts\n"
                              "waitfor \"accounts\"\n"
                              "stop\n"
                              "waitfor #disconnected\n"
                              "quit\n");
  SCOPED_TRACE(run.Output);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output.find("error: "), std::string::npos);
  EXPECT_EQ(run.Output.find(value(secret).substr(40, 20)), std::string::npos);
  EXPECT_EQ(sim.Signal(SIGTERM), 0);
  std::filesystem::remove_all(dir);
}

// Ctrl-C while the simulator runs: its private key folder goes with it.
TEST(ProgramOptions, AnInterruptedSimulatedSessionLeavesNoKeyFolder) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TChild program({VYR_CRYPTOAPI_PROGRAM, "--console", "--sim"});
    const std::string line = program.LineWith("their CA: ");
    ASSERT_FALSE(line.empty()) << program.Output();
    const auto folder = std::filesystem::path(line.substr(line.find("their CA: ") + 10)).parent_path();
    ASSERT_TRUE(std::filesystem::exists(folder)) << folder;
    EXPECT_EQ(program.Signal(signal), 128 + signal);
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
}

// Core dumps would hold the keys typed in: off unless asked for.
TEST(ProgramOptions, CoreDumpsAreOffUnlessAskedFor) {
  rlimit inherited{};
  getrlimit(RLIMIT_CORE, &inherited);
  if (inherited.rlim_max == 0) GTEST_SKIP() << "core dumps are off for this whole machine already";
  const auto coreLimit = [](const std::vector<std::string>& aArgs) {
    TChild program(aArgs);
    program.Write("help\n");
    EXPECT_FALSE(program.LineWith("quit").empty()) << program.Output();  // running, past its set-up
    std::ifstream limits("/proc/" + std::to_string(program.Pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
    }
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
    return line;
  };
  EXPECT_TRUE(std::regex_search(coreLimit({VYR_CRYPTOAPI_PROGRAM, "--console"}), std::regex(R"(size\s+0\s+0\s)")));
  const std::string allowed = coreLimit({VYR_CRYPTOAPI_PROGRAM, "--console", "--core-dumps"});
  EXPECT_TRUE(allowed.starts_with("Max core file size")) << allowed;
  EXPECT_FALSE(std::regex_search(allowed, std::regex(R"(size\s+0\s+0\s)"))) << allowed;
}

}  // namespace
