#pragma once
// Exception kinds shared by every layer. Inside a layer failures are thrown; each layer's public
// entry points turn them into events.
#include <stdexcept>
#include <string>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Base of all our exceptions: carries the message text shown to the user.
class TvyrException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The transport's silent kind: an orderly end of the connection rather than a fault. Reported
// only when the connection asks for disconnect exceptions.
class TvyrSilentException : public TvyrException {
public:
  using TvyrException::TvyrException;
};

// A peer that closed its side, as found by the read thread.
class TvyrConnClosedGracefully : public TvyrSilentException {
public:
  TvyrConnClosedGracefully() : TvyrSilentException("Connection Closed Gracefully.") {}
};

// An operation on a socket that was already closed locally; the disconnect has been reported.
class TvyrSocketAlreadyClosed : public TvyrSilentException {
public:
  TvyrSocketAlreadyClosed() : TvyrSilentException("Socket is already closed.") {}
};

// A failed system call on a socket; ErrorCode is the errno value.
class TvyrSocketException : public TvyrException {
public:
  TvyrSocketException(int aErrorCode, const std::string& aMessage) : TvyrException(aMessage), FErrorCode(aErrorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }
  // Network reset, connection aborted, connection reset (and a broken pipe, their local twin).
  bool IsConnectionLost() const noexcept;

private:
  int FErrorCode;
};

// Protocol and handshake failures of the WebSocket layer.
class TvyrWSException : public TvyrException {
public:
  using TvyrException::TvyrException;
};

}  // namespace vyr
VYR_PUBLIC_END
