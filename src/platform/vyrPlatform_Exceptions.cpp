#include "vyrPlatform_Exceptions.h"

#include <cerrno>

namespace vyr {

bool TvyrSocketException::IsConnectionLost() const noexcept {
  return FErrorCode == ENETRESET || FErrorCode == ECONNABORTED || FErrorCode == ECONNRESET || FErrorCode == EPIPE;
}

}  // namespace vyr
