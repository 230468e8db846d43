// vyrCryptoAPI: the console window, as a Qt window when one can be shown, else as a text console.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyrSimulatedVenues.h"
#include "vyrTextConsole.h"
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
    "Usage: vyrCryptoAPI [--console] [--sim] [--screenshot FILE] [--help]\n"
    "  --console          the text console, even when a display is available\n"
    "  --sim              run a simulated venue on this machine and point the venues at it\n"
    "                     (offline use: no account and no network needed)\n"
    "  --screenshot FILE  the Qt window: save it as a PNG once shown, then quit\n"
    "  --help             this text\n"
    "Without a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM unset) the text console opens;\n"
    "type \"help\" there for its commands.\n";

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool console = false;
  bool simulated = false;
  std::string screenshot;
  // Our options are taken out; what is left goes to Qt (its own options such as -platform).
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << cUsage;
      return 0;
    }
    if (arg == "--console") {
      console = true;
    } else if (arg == "--sim") {
      simulated = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  const bool window = cHaveQt && !console && (HaveDisplay() || !screenshot.empty());
  if (!window && (rest.size() > 1 || !screenshot.empty())) {
    std::cerr << "vyrCryptoAPI: " << (screenshot.empty() ? "unknown option " + std::string(rest[1])
                                                          : std::string("--screenshot needs the Qt window"))
              << "\n"
              << cUsage;
    return 2;
  }

  std::unique_ptr<vyrsim::TVenueSimulator> sim;
  if (simulated) {
    try {
      sim = std::make_unique<vyrsim::TVenueSimulator>();
    } catch (const std::exception& e) {
      std::cerr << "vyrCryptoAPI: the simulated venues did not start: " << e.what() << "\n";
      return 1;
    }
    std::cout << vyr::SimulatedVenuesText(*sim) << std::endl;
  }
  const auto setup = [&sim](vyr::TfrmWebSocketClient& aForm) {
    if (sim) vyr::UseSimulatedVenues(*sim, aForm);
  };

#ifdef VYR_HAVE_QT
  if (window) {
    // A screenshot needs no screen: Qt draws off screen when there is none.
    if (!screenshot.empty() && !HaveDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = static_cast<int>(rest.size());
    rest.push_back(nullptr);  // argv ends with a null pointer, as Qt expects
    return vyr::RunQtFrontEnd(qtArgc, rest.data(), setup, screenshot);
  }
#endif
  return vyr::RunTextConsole(std::cin, std::cout, setup);
}
