#pragma once
// The fixed texts of the WebSocket layer, kept together so a typo shows in one place.
namespace vyr::msg {

inline constexpr const char* cErrSwitchingProtocols = "Error Decoding Header: Switching Protocols";
inline constexpr const char* cErrUpgrade = "Error Decoding Header: Upgrade";
inline constexpr const char* cErrAcceptKey = "Handshake Error: Invalid Accept Key";
inline constexpr const char* cErrProtocolNotSupported = "Protocol not supported %s.";

inline constexpr const char* cErrContinuationWithoutMessage = "Unfragmented message after continuation frame with FIN";
inline constexpr const char* cErrTextAfterContinuation = "OpCode error, received opText after Continuation not finished";
inline constexpr const char* cErrBinaryAfterContinuation =
    "OpCode error, received opBinary after Continuation not finished";
inline constexpr const char* cErrInvalidOpcode = "Invalid Control OptCode";
inline constexpr const char* cErrRSVWithoutExtension = "Invalid value of RSV while no Extension Negotiated";
inline constexpr const char* cErrFragmentedControl = "Control Message must not be fragmented";
inline constexpr const char* cErrControlTooLong =
    "Control frames are only allowed to have payload up to and including 125 octets";
inline constexpr const char* cErrCloseLength = "Invalid Payload length for close code";
inline constexpr const char* cErrCloseCode = "Invalid close code";
inline constexpr const char* cErrCloseReasonUTF8 = "Invalid UTF8 in close reason";
inline constexpr const char* cErrPongMismatch = "Received Pong is different from Sent Ping";
inline constexpr const char* cErrInvalidUTF8 = "Invalid UTF8 message";
inline constexpr const char* cErrInflate = "Error Deflating Frame: %s";
inline constexpr const char* cErrDeflate = "Error Inflating Frame: %s";
inline constexpr const char* cErrWrite = "Error writing message %s.";
inline constexpr const char* cErrFrameTooLarge = "Frame payload of %s bytes exceeds the supported maximum";
inline constexpr const char* cErrMessageTooLarge = "Message of %s bytes exceeds MaxMessageSize";
inline constexpr const char* cErrHandshakeTooLarge = "Handshake Error: answer headers exceed %s bytes";
inline constexpr const char* cErrHandshakeTimeout = "Handshake Error: no complete answer within %s ms";
inline constexpr const char* cErrHeartBeatTimeout = "HeartBeat Timeout exceeded.";
inline constexpr const char* cErrInvalidURL = "Invalid URL: %s";
inline constexpr const char* cErrInvalidHeaderText = "Invalid text in the handshake request: %s";
inline constexpr const char* cErrApiNotSupported = "Error API: %s not supported.";

}  // namespace vyr::msg

