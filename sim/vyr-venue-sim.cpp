// vyr-venue-sim: runs every simulated venue on loopback, prints where they listen, the CA file to
// trust and the generated credentials, and serves until standard input ends or SIGINT/SIGTERM arrives.
// With --no-stdin only a signal ends it (for a background process whose input is closed).
// With --write-endpoints FILE it also writes every endpoint and the CA file, in the format of the
// console's --endpoints option, to FILE (mode 0600; never a credential), so that the console can run
// in another terminal. --version prints the version.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "vyrSimKit.h"
#include "vyrVenueSim.h"
#include "vyrVersion.h"

namespace {

// Blocks until input ends (unless aWatchInput is false) or one of the blocked signals arrives.
void WaitForEnd(int aSignals, bool aWatchInput) {
  pollfd watched[2] = {{aSignals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    const int ready = ::poll(watched, aWatchInput ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (watched[0].revents) return;
    if (watched[1].revents) {
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // end of input (or an input that cannot be read any more)
    }
  }
}

}  // namespace

int main(int aArgc, char** aArgv) {
  bool watchInput = true;
  std::string endpointsFile;
  for (int i = 1; i < aArgc; ++i) {
    const std::string_view arg = aArgv[i];
    if (arg == "--version") {
      std::cout << "vyr-venue-sim " VYR_VERSION "\n";
      return 0;
    } else if (arg == "--no-stdin") {
      watchInput = false;
    } else if (arg == "--write-endpoints" && i + 1 < aArgc) {
      endpointsFile = aArgv[++i];
    } else {
      std::cerr << "usage: vyr-venue-sim [--no-stdin] [--write-endpoints FILE] | --version\n";
      return 2;
    }
  }
  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // signalfd hears them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::cerr << "vyr-venue-sim: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }
  try {
    vyrsim::TVenueSimulator simulator;
    std::cout << "CA file: " << simulator.CAFile() << "\n";
    for (const auto* module : simulator.Modules()) {
      for (const auto& [name, url] : module->Endpoints()) std::cout << module->Name() << " " << name << ": " << url << "\n";
      for (const auto& [field, value] : module->CredentialFields()) std::cout << module->Name() << " " << field << ": " << value << "\n";
    }
    if (!endpointsFile.empty()) {
      vyrsim::WritePrivateFile(endpointsFile, simulator.EndpointsJSON());
      std::cout << "Endpoints written to " << endpointsFile << "\n";
    }
    std::cout << (watchInput ? "Running until end of input or SIGINT/SIGTERM.\n" : "Running until SIGINT/SIGTERM.\n") << std::flush;
    WaitForEnd(signalFd, watchInput);
  } catch (const std::exception& e) {
    std::cerr << "vyr-venue-sim: " << e.what() << "\n";
    ::close(signalFd);
    return 1;
  }
  ::close(signalFd);
  return 0;
}
