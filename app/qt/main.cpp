// vyrCryptoAPI: the console window, as a Qt window when one can be shown, else as a text console.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uCryptoAPI_Endpoints.h"
#include "vyrFiles.h"
#include "vyrSimulatedVenues.h"
#include "vyrTextConsole.h"
#include "vyrVersion.h"
#ifdef VYR_HAVE_QT
#include "vyrQtFrontEnd.h"
#endif

namespace {

#ifdef VYR_HAVE_QT
constexpr bool cHaveQt = true;
#else
constexpr bool cHaveQt = false;
#endif

constexpr std::string_view cUsage =
    "Usage: vyrCryptoAPI [--console] [--sim] [--endpoints FILE] [--list-endpoints] [--log-dir DIR]\n"
    "                    [--screenshot FILE] [--core-dumps] [--help] [--version]\n"
    "  --console          the text console, even when a display is available\n"
    "  --sim              run simulated venues on this machine and point the venues at them\n"
    "                     (offline use: no account and no network needed)\n"
    "  --endpoints FILE   venue endpoints and the CA to trust for them, from a JSON file:\n"
    "                     {\"COMPONENT\": {\"Name\": \"https://...\", \"RootCertFile\": \"/path/ca.pem\"}}\n"
    "                     (--list-endpoints shows the components and names)\n"
    "                     (with --sim, applied after the simulator's)\n"
    "  --list-endpoints   print every endpoint as COMPONENT.Name = URL and exit\n"
    "  --log-dir DIR      write the WebSocket traffic log and every REST client's HTTP log into DIR\n"
    "                     (created 0700; secrets are masked)\n"
    "  --screenshot FILE  the Qt window: save it as a PNG once shown, then quit\n"
    "  --core-dumps       allow core dumps (off by default: they would hold the keys typed in)\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "Without a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM unset) the text console opens;\n"
    "type \"help\" there for its commands.\n";

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// A core dump would hold every key and token in memory.
void NoCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// DIR for the logs: created 0700 when missing; an existing one must be our own directory that no
// other user can write into (they could plant links or read the logs).
std::string MakeLogDir(const std::string& aPath) {
  if (::mkdir(aPath.c_str(), S_IRWXU) != 0 && errno != EEXIST)
    throw vyr::TvyrException("--log-dir " + aPath + ": " + std::strerror(errno));
  try {
    vyr::CheckPrivateFolder(aPath);
  } catch (const vyr::TvyrException& e) {
    throw vyr::TvyrException("--log-dir " + aPath + ": " + e.what());
  }
  return std::filesystem::absolute(aPath).string();
}

// SIGINT and SIGTERM while the simulator runs: it is stopped (its private key folder removed) before
// the program ends. The signals are blocked before any other thread starts, so only this one hears them.
class TvyrSignalCleanup {
public:
  explicit TvyrSignalCleanup(std::function<void()> aCleanup) : FCleanup(std::move(aCleanup)) {
    sigemptyset(&FSignals);
    sigaddset(&FSignals, SIGINT);
    sigaddset(&FSignals, SIGTERM);
    sigaddset(&FSignals, SIGUSR1);  // our own wake-up at the end
    pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
    FThread = std::thread([this] { Wait(); });
  }
  ~TvyrSignalCleanup() {
    pthread_kill(FThread.native_handle(), SIGUSR1);
    FThread.join();
  }

private:
  void Wait() {
    int signal = 0;
    while (sigwait(&FSignals, &signal) == 0) {
      if (signal == SIGUSR1) return;
      FCleanup();
      std::_Exit(128 + signal);
    }
  }
  std::function<void()> FCleanup;
  sigset_t FSignals{};
  std::thread FThread;
};

}  // namespace

int main(int argc, char** argv) {
  bool console = false, simulated = false, listEndpoints = false, coreDumps = false;
  std::string screenshot, endpointsFile, logDir;
  // Our options are taken out; what is left goes to Qt (its own options such as -platform).
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string& aInto) {
      if (i + 1 >= argc) return false;
      aInto = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << cUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "vyrCryptoAPI " VYR_VERSION "\n";
      return 0;
    }
    if (arg == "--console") console = true;
    else if (arg == "--sim") simulated = true;
    else if (arg == "--list-endpoints") listEndpoints = true;
    else if (arg == "--core-dumps") coreDumps = true;
    else if ((arg == "--screenshot" && value(screenshot)) || (arg == "--endpoints" && value(endpointsFile)) ||
             (arg == "--log-dir" && value(logDir))) {
    } else rest.push_back(argv[i]);
  }
  if (!coreDumps) NoCoreDumps();
  const bool window = cHaveQt && !console && !listEndpoints && (HaveDisplay() || !screenshot.empty());
  if (!window && (rest.size() > 1 || !screenshot.empty())) {
    std::cerr << "vyrCryptoAPI: " << (screenshot.empty() ? "unknown option " + std::string(rest[1])
                                                          : std::string("--screenshot needs the Qt window"))
              << "\n"
              << cUsage;
    return 2;
  }

  // Refused before anything starts: the file is read and checked against the window's tables.
  std::vector<vyr::TvyrEndpointSettings> endpoints;
  try {
    if (!endpointsFile.empty()) {
      endpoints = vyr::ReadEndpointsFile(endpointsFile);
      vyr::TfrmWebSocketClient probe;
      vyr::ApplyEndpoints(probe, endpoints, endpointsFile);
    }
    if (!logDir.empty()) logDir = MakeLogDir(logDir);
  } catch (const std::exception& e) {
    std::cerr << "vyrCryptoAPI: " << e.what() << "\n";
    return 2;
  }

  std::mutex simLock;  // the simulator may be stopped by the signal thread or by the end of main
  std::unique_ptr<vyrsim::TVenueSimulator> sim;
  std::optional<TvyrSignalCleanup> cleanup;
  if (simulated) {
    cleanup.emplace([&] {
      std::scoped_lock lock(simLock);
      sim.reset();
    });
    try {
      auto started = std::make_unique<vyrsim::TVenueSimulator>();
      std::scoped_lock lock(simLock);
      sim = std::move(started);
    } catch (const std::exception& e) {
      std::cerr << "vyrCryptoAPI: the simulated venues did not start: " << e.what() << "\n";
      return 1;
    }
    if (!listEndpoints) std::cout << vyr::SimulatedVenuesText(*sim) << std::endl;
  }
  const auto setup = [&](vyr::TfrmWebSocketClient& aForm) {
    if (sim) vyr::UseSimulatedVenues(*sim, aForm);
    vyr::ApplyEndpoints(aForm, endpoints, endpointsFile);  // after the simulator's: the file wins
    if (!logDir.empty()) aForm.LogInto(logDir);
  };

  int status = 0;
  if (listEndpoints) {
    vyr::TfrmWebSocketClient form;
    setup(form);
    std::cout << vyr::ListEndpoints(form);
  }
#ifdef VYR_HAVE_QT
  else if (window) {
    // A screenshot needs no screen: Qt draws off screen when there is none.
    if (!screenshot.empty() && !HaveDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = static_cast<int>(rest.size());
    rest.push_back(nullptr);  // argv ends with a null pointer, as Qt expects
    status = vyr::RunQtFrontEnd(qtArgc, rest.data(), setup, screenshot);
  }
#endif
  else {
    status = vyr::RunTextConsole(std::cin, std::cout, setup);
  }
  {
    std::scoped_lock lock(simLock);
    sim.reset();
  }
  return status;
}
