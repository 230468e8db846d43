#include "vyrHTTP_Client.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "vyrBase_Helpers.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr std::array<std::string_view, 8> cCredentialParts = {"auth",  "key",    "sign",     "passphrase",
                                                               "token", "secret", "password", "cookie"};

bool StartsWithText(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && SameTextAscii(aText.substr(0, aPrefix.size()), aPrefix);
}

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

// Percent-decoded, so that "api%5Fkey" is recognised as well.
std::string DecodedName(std::string_view aName) {
  std::string name;
  for (std::size_t i = 0; i < aName.size(); ++i) {
    const int high = i + 2 < aName.size() && aName[i] == '%' ? HexDigit(aName[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(aName[i + 2]) : -1;
    if (low >= 0) {
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      name += aName[i];
    }
  }
  return name;
}

// Whether name=value&... text names a credential.
bool FormHasCredential(std::string_view aForm) {
  for (std::size_t at = 0; at <= aForm.size();) {
    const auto end = std::min(aForm.find('&', at), aForm.size());
    const std::string_view pair = aForm.substr(at, end - at);
    if (IsCredentialName(DecodedName(pair.substr(0, pair.find('='))))) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string MaskCredentialsInJSON(std::string_view aText) {
  std::string text;
  text.reserve(aText.size());
  std::string_view key;       // the last string, while it may be a member's name
  bool maskValue = false;     // a credential member's ':' was read; its value comes next
  std::size_t at = 0;
  while (at < aText.size()) {
    const char c = aText[at];
    if (c == '"') {
      std::size_t end = at + 1;
      while (end < aText.size() && aText[end] != '"') end += aText[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, aText.size());
      if (maskValue) {
        text += '"';
        text += cSecretMask;
        text += '"';
        key = {};
      } else {
        text += aText.substr(at, end - at);
        key = aText.substr(at + 1, end - at >= 2 ? end - at - 2 : 0);
      }
      maskValue = false;
      at = end;
      continue;
    }
    if (c == ':' && !key.empty()) {
      maskValue = IsCredentialName(key);
      key = {};
      text += c;
      ++at;
      continue;
    }
    if (maskValue && (c == '-' || (c >= '0' && c <= '9'))) {  // a number: up to its end
      while (at < aText.size() && std::string_view(",}] \t\r\n").find(aText[at]) == std::string_view::npos) ++at;
      text += cSecretMask;
      maskValue = false;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      key = {};
      maskValue = false;
    }
    text += c;
    ++at;
  }
  return text;
}

// The fragment stays.
std::string MaskCredentialsInTarget(std::string_view aTarget) {
  const auto question = aTarget.find('?');
  if (question == std::string_view::npos) return std::string(aTarget);
  const auto hash = aTarget.find('#', question);
  const std::string_view query =
      aTarget.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
  std::string text(aTarget.substr(0, question + 1));
  text += MaskCredentialsInForm(query);
  if (hash != std::string_view::npos) text += aTarget.substr(hash);
  return text;
}

namespace {

// "GET /path?query HTTP/1.1": only the target changes.
std::string MaskRequestLine(std::string_view aLine) {
  const auto first = aLine.find(' ');
  const auto last = aLine.rfind(' ');
  if (first == std::string_view::npos || last == first || aLine.substr(last + 1, 5) != "HTTP/") return std::string(aLine);
  return std::string(aLine.substr(0, first + 1)) + MaskCredentialsInTarget(aLine.substr(first + 1, last - first - 1)) +
         std::string(aLine.substr(last));
}

std::string HeadValue(std::string_view aHead, std::string_view aName) {
  std::size_t at = 0;
  while (at < aHead.size()) {
    const auto end = std::min(aHead.find('\n', at), aHead.size());
    const std::string_view line = aHead.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && SameTextAscii(line.substr(0, colon), aName)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

// How many leading bytes of aBytes end on a whole UTF-8 sequence (a cut-off start is left over).
std::size_t CompleteUTF8Length(std::string_view aBytes) {
  const std::size_t size = aBytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
    const auto b = static_cast<unsigned char>(aBytes[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return back < length ? size - back : size;
  }
  return size;
}

std::string UTF8Text(std::string_view aBytes) {
  return UTF8BytesToText(std::span(reinterpret_cast<const std::uint8_t*>(aBytes.data()), aBytes.size()));
}

// RFC 7578 4.2 with the HTML form encoding: quotes and line breaks in a name are percent-encoded.
std::string QuotedName(const std::string& aName) {
  std::string text;
  for (const char c : aName) {
    if (c == '"') text += "%22";
    else if (c == '\r') text += "%0D";
    else if (c == '\n') text += "%0A";
    else text += c;
  }
  return text;
}

}  // namespace

bool IsCredentialName(std::string_view aName) {
  return std::any_of(cCredentialParts.begin(), cCredentialParts.end(),
                     [&](std::string_view aPart) { return ContainsText(aName, aPart); });
}

std::string MaskCredentialsInForm(std::string_view aForm) {
  std::string text;
  text.reserve(aForm.size());
  std::size_t at = 0;
  for (;;) {
    const auto end = std::min(aForm.find('&', at), aForm.size());
    const std::string_view pair = aForm.substr(at, end - at);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && equals + 1 < pair.size() && IsCredentialName(DecodedName(pair.substr(0, equals)))) {
      text += pair.substr(0, equals + 1);
      text += cSecretMask;
    } else {
      text += pair;
    }
    if (end == aForm.size()) break;
    text += '&';
    at = end + 1;
  }
  return text;
}

std::string MaskCredentialsInHead(std::string_view aHead) {
  std::string text;
  text.reserve(aHead.size());
  bool first = true, masking = false;
  std::size_t at = 0;
  while (at < aHead.size()) {
    const auto newline = aHead.find('\n', at);
    const auto end = newline == std::string_view::npos ? aHead.size() : newline + 1;
    const std::string_view whole = aHead.substr(at, end - at);
    std::string_view line = whole, ending;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    ending = whole.substr(line.size());
    at = end;
    if (first) {
      first = false;
      text += MaskRequestLine(line);
    } else if (line.empty()) {  // the end of the head; nothing follows in a head we are given
      text += whole;
      text += aHead.substr(at);
      break;
    } else if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation of the last header
      text += masking ? std::string(" ") + std::string(cSecretMask) : std::string(line);
    } else {
      const auto colon = line.find(':');
      const std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
      masking = colon != std::string_view::npos && IsCredentialName(name);
      if (masking) {
        std::size_t valueAt = colon + 1;
        while (valueAt < line.size() && (line[valueAt] == ' ' || line[valueAt] == '\t')) ++valueAt;
        text += line.substr(0, valueAt);
        if (valueAt < line.size()) text += cSecretMask;
      } else if (colon != std::string_view::npos &&
                 (SameTextAscii(name, "Location") || SameTextAscii(name, "Referer") || SameTextAscii(name, "Content-Location"))) {
        text += line.substr(0, colon + 1);
        text += MaskCredentialsInTarget(line.substr(colon + 1));
      } else {
        text += line;
      }
    }
    text += ending;
  }
  return text;
}

TvyrHTTPLogIntercept::TvyrHTTPLogIntercept(std::shared_ptr<TvyrLogFile> aFile) : FFile(std::move(aFile)) {}

void TvyrHTTPLogIntercept::Connected() { FFile->Write(std::string(cLogStat) + std::string(cLogConnected) + "\r\n"); }

void TvyrHTTPLogIntercept::Disconnected() { FFile->Write(std::string(cLogStat) + std::string(cLogDisconnected) + "\r\n"); }

void TvyrHTTPLogIntercept::Sent(TvyrHTTPPart aPart, std::string_view aData) {
  switch (aPart) {
    case TvyrHTTPPart::hpHead: {
      // A form body carries its parameters like a query; a body without a type may be one too.
      const std::string type = HeadValue(aData, "Content-Type");
      FFormBody = type.empty() || ContainsText(type, "x-www-form-urlencoded");
      FFile->WriteLine(cLogSent, MaskCredentialsInHead(aData));
      return;
    }
    case TvyrHTTPPart::hpBody: {
      const bool json = !aData.empty() && (aData.front() == '{' || aData.front() == '[');
      FFile->WriteLine(cLogSent, json ? MaskCredentialsInJSON(aData) : FFormBody ? MaskCredentialsInForm(aData) : std::string(aData));
      return;
    }
  }
}

void TvyrHTTPLogIntercept::Received(TvyrHTTPPart aPart, std::string_view aData) {
  switch (aPart) {
    case TvyrHTTPPart::hpHead: FFile->WriteLine(cLogRecv, MaskCredentialsInHead(aData)); return;
    // A token or key in an answer is masked before any log sees it, even before the venue's code has
    // read it and registered it as a secret.
    case TvyrHTTPPart::hpBody: FFile->WriteLine(cLogRecv, MaskCredentialsInJSON(aData)); return;
  }
}

TvyrMultipartFormData::TvyrMultipartFormData() : FBoundary("vyrBoundary" + NewGUID()) {}

void TvyrMultipartFormData::AddPart(std::string aDisposition, const std::string& aContentType, const std::string& aBytes) {
  if (aContentType.find_first_of("\r\n") != std::string::npos)
    throw TvyrException("Invalid content type \"" + aContentType + "\" for a form part.");
  FParts += "--" + FBoundary + "\r\nContent-Disposition: " + aDisposition + "\r\n";
  if (!aContentType.empty()) FParts += "Content-Type: " + aContentType + "\r\n";
  FParts += "\r\n";
  FParts += aBytes;
  FParts += "\r\n";
}

void TvyrMultipartFormData::AddFormField(const std::string& aName, const std::string& aValue, const std::string& aContentType) {
  AddPart("form-data; name=\"" + QuotedName(aName) + "\"", aContentType, aValue);
}

void TvyrMultipartFormData::AddFile(const std::string& aName, const std::string& aFileName, const std::string& aBytes,
                                    const std::string& aContentType) {
  AddPart("form-data; name=\"" + QuotedName(aName) + "\"; filename=\"" + QuotedName(aFileName) + "\"", aContentType, aBytes);
}

std::string TvyrMultipartFormData::ContentType() const { return "multipart/form-data; boundary=" + FBoundary; }

std::string TvyrMultipartFormData::Body() const { return FParts + "--" + FBoundary + "--\r\n"; }

std::shared_ptr<IvyrHTTPTLSHandler> NewTLSHandler(const TvyrIdHTTPTLS_Options& aOptions, TvyrSSLVerifyPeer aOnVerifyPeer) {
  if (aOptions.IOHandler == TwsTLSIOHandler::iohSChannel) return std::make_shared<TvyrSChannelHTTPHandler>();
  return std::make_shared<TvyrOpenSSLHTTPHandler>(aOptions, std::move(aOnVerifyPeer));
}

TvyrIdHTTP::TvyrIdHTTP() { Request.UserAgent = cvyrHTTPUserAgent; }

TvyrIdHTTP::~TvyrIdHTTP() = default;

void TvyrIdHTTP::SetLog(bool aLog) {
  FLog = aLog;
  if (!aLog) PrepareLog();
}

void TvyrIdHTTP::PrepareRequest(const std::string& aURL) {
  PrepareToken();
  PrepareLog();
  PrepareTransport(aURL);
}

bool TvyrIdHTTP::MayFollowRedirects(const std::string& aURL, std::optional<std::string_view> aBody) const {
  for (const auto& line : Request.CustomHeaders)
    if (IsCredentialName(std::string_view(line).substr(0, line.find(':')))) return false;
  const auto question = aURL.find('?');
  if (question != std::string::npos && FormHasCredential(std::string_view(aURL).substr(question + 1, aURL.find('#') - question - 1)))
    return false;
  return !aBody || aBody->empty() || aBody->front() == '{' || aBody->front() == '[' || !FormHasCredential(*aBody);
}

void TvyrIdHTTP::PrepareToken() {
  const auto& options = FAuthentication.Token;
  const auto& provider = options.JWT ? options.JWT : options.OAuth;
  if (!provider) return;
  if (options.JWT && FAuthTokenExpiry && std::chrono::steady_clock::now() >= *FAuthTokenExpiry) {
    FAuthToken.clear();
    FAuthTokenType.clear();
    FAuthTokenExpiry.reset();
  }
  if (FAuthToken.empty()) {
    // Shared with the callbacks, which may come after this request stopped waiting.
    struct TWait {
      std::mutex Lock;  // guards the fields below
      std::condition_variable Done;
      bool Finished = false, Failed = false;
      std::string Type, Token, Error, Description;
    };
    auto wait = std::make_shared<TWait>();
    provider->Start(
        [wait](const std::string& aType, const std::string& aToken) {
          std::scoped_lock lock(wait->Lock);
          if (wait->Finished) return;
          wait->Finished = true;
          wait->Type = aType;
          wait->Token = aToken;
          wait->Done.notify_all();
        },
        [wait](const std::string& aError, const std::string& aDescription) {
          std::scoped_lock lock(wait->Lock);
          if (wait->Finished) return;
          wait->Finished = wait->Failed = true;
          wait->Error = aError;
          wait->Description = aDescription;
          wait->Done.notify_all();
        });
    std::unique_lock lock(wait->Lock);
    wait->Done.wait_for(lock, std::chrono::milliseconds(std::max(0, options.ReadTimeout)), [&] { return wait->Finished; });
    if (!wait->Finished) return;  // no token in time: the request goes without one
    if (wait->Failed) throw TvyrException(FormatText(cErrTokenProvider, {wait->Error, wait->Description}));
    FAuthTokenType = wait->Type;
    FAuthToken = wait->Token;
    if (options.JWT) FAuthTokenExpiry = std::chrono::steady_clock::now() + std::chrono::seconds(provider->RefreshAfter());
  }
  if (FAuthToken.empty()) return;
  auto& lines = Request.CustomHeaders;
  std::erase_if(lines, [](const std::string& aLine) { return StartsWithText(aLine, "authorization"); });
  lines.push_back("Authorization: " + FAuthTokenType + " " + FAuthToken);
}

void TvyrIdHTTP::PrepareLog() {
  if (FLog) {
    if (!FLogIntercept) FLogIntercept = std::make_shared<TvyrHTTPLogIntercept>(std::make_shared<TvyrLogFile>(FLogOptions.FileName));
    Intercept = FLogIntercept;
  } else if (FLogIntercept) {
    if (Intercept == FLogIntercept) Intercept.reset();
    FLogIntercept.reset();
  }
}

void TvyrIdHTTP::PrepareTransport(const std::string& aURL) {
  if (!StartsWithText(aURL, "HTTPS")) {
    IOHandlerSSL.reset();  // a redirect to https still gets verified TLS: the platform's default
    return;
  }
  if (IOHandlerSSL) return;
  std::shared_ptr<IvyrHTTPTLSHandler> handler;
  if (OnSSLGetHandler) OnSSLGetHandler(*this, TwsSSLHandlerType::sslClient, handler);
  if (!handler) {
    handler = NewTLSHandler(FTLSOptions, [this](const std::string& aSubject, bool aOk, int aDepth, int aError) {
      return OnSSLVerifyPeer ? OnSSLVerifyPeer(aSubject, aOk, aDepth, aError) : aOk;
    });
    if (OnSSLAfterCreateHandler) OnSSLAfterCreateHandler(*this, TwsSSLHandlerType::sslClient, *handler);
  }
  IOHandlerSSL = std::move(handler);
}

void TvyrIdHTTP::GetSSE(const std::string& aURL, const std::string& aCharset) {
  SSE(TvyrHTTPMethod::hmGet, aURL, std::nullopt, aCharset);
}

void TvyrIdHTTP::PostSSE(const std::string& aURL, std::string_view aBody, const std::string& aCharset) {
  SSE(TvyrHTTPMethod::hmPost, aURL, aBody, aCharset);
}

void TvyrIdHTTP::SSE(TvyrHTTPMethod aMethod, const std::string& aURL, std::optional<std::string_view> aBody,
                     const std::string& aCharset) {
  Request.Accept = "text/event-stream" + (aCharset.empty() ? std::string() : ";charset=" + aCharset);
  Request.CacheControl = "no-store";
  std::string pending;  // a UTF-8 sequence that the last piece cut off, completed by the next
  bool cancelled = false;
  const auto deliver = [&](std::string_view aBytes) {
    bool cancel = false;
    if (OnSSEMessage && !aBytes.empty()) OnSSEMessage(*this, UTF8Text(aBytes), cancel);
    cancelled = cancel;
    return !cancel;
  };
  Perform(aMethod, aURL, aBody, [&](std::string_view aChunk) {
    pending.append(aChunk);
    const std::size_t complete = CompleteUTF8Length(pending);
    const std::string whole = pending.substr(0, complete);
    pending.erase(0, complete);
    return deliver(whole);
  });
  if (!cancelled && !pending.empty()) deliver(pending);
}

}  // namespace vyr
