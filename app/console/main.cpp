// The text console. Until the window model is in place it offers only the commands that need none.
#include <iostream>
#include <string>

#include "vyrWebSocket_Types.h"

int main() {
  std::cout << "vyrCryptoAPI - vyrWebSockets " << vyr::cVyrVersion << "\n"
            << "Type \"quit\" to leave.\n";
  std::string line;
  while (std::cout << "> " << std::flush, std::getline(std::cin, line)) {
    if (line == "quit" || line == "exit") break;
    if (!line.empty()) std::cout << "Unknown command: " << line << "\n";
  }
  return 0;
}
