#include "vyrHTTP_API.h"

#include "vyrBase_Helpers.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

bool IsSpaceOrControl(char aChar) { return static_cast<unsigned char>(aChar) <= 0x20 || aChar == 0x7F; }

std::string_view TrimSSE(std::string_view aText) {
  while (!aText.empty() && IsSpaceOrControl(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsSpaceOrControl(aText.back())) aText.remove_suffix(1);
  return aText;
}

// The value of a "name: value" line when it is that field; a single space after the colon is part
// of the syntax, not of the value.
bool FieldValue(std::string_view aLine, std::string_view aName, std::string_view& aValue) {
  if (aLine.size() <= aName.size() || aLine.substr(0, aName.size()) != aName || aLine[aName.size()] != ':') return false;
  aValue = aLine.substr(aName.size() + 1);
  if (!aValue.empty() && aValue.front() == ' ') aValue.remove_prefix(1);
  return true;
}

}  // namespace

std::vector<TvyrSSEEvent> ParseSSEChunk(std::string_view aChunk) {
  std::vector<TvyrSSEEvent> events;
  TvyrSSEEvent current;
  bool named = false, hasData = false, sawField = false;
  const auto flush = [&] {
    if (named || hasData) {
      current.Data = std::string(TrimSSE(current.Data));
      events.push_back(std::move(current));
    }
    current = {};
    named = hasData = false;
  };
  std::size_t at = 0;
  while (at <= aChunk.size()) {
    const auto newline = aChunk.find('\n', at);
    std::string_view line = aChunk.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view value;
    if (line.empty()) {
      flush();
    } else if (FieldValue(line, "event", value)) {
      sawField = true;
      if (hasData) flush();  // a new event starts without the blank line between them
      current.Event = value;
      named = true;
    } else if (FieldValue(line, "data", value)) {
      sawField = true;
      if (hasData) current.Data += '\n';
      current.Data += value;
      hasData = true;
    } else if (line.front() == ':' || FieldValue(line, "id", value) || FieldValue(line, "retry", value)) {
      sawField = true;  // a comment, or a field that carries nothing for the handler
    }
    if (newline == std::string_view::npos) break;
    at = newline + 1;
  }
  flush();
  if (!sawField && !aChunk.empty()) events.push_back({std::string(), std::string(aChunk)});
  return events;
}

std::string_view MethodText(TvyrHTTPMethod aMethod) {
  switch (aMethod) {
    case TvyrHTTPMethod::hmGet: return "GET";
    case TvyrHTTPMethod::hmPost: return "POST";
    case TvyrHTTPMethod::hmPut: return "PUT";
    case TvyrHTTPMethod::hmPatch: return "PATCH";
    case TvyrHTTPMethod::hmDelete: return "DELETE";
  }
  return {};
}

std::string TvyrRestRequest::HostAndBase() const {
  const auto scheme = BaseURL.find("://");
  return scheme == std::string::npos ? BaseURL : BaseURL.substr(scheme + 3);
}

namespace {

constexpr std::string_view cErrPathSegment = "'%s' cannot be a path segment";

// aTemplate with each {name} replaced by that field, percent-encoded and taken out of aFields.
std::string FillPath(std::string_view aTemplate, TvyrRequestFields& aFields) {
  std::string path;
  for (std::size_t at = 0; at < aTemplate.size();) {
    const auto open = aTemplate.find('{', at);
    if (open == std::string_view::npos) {
      path += aTemplate.substr(at);
      break;
    }
    const auto close = aTemplate.find('}', open);
    path += aTemplate.substr(at, open - at);
    const auto name = aTemplate.substr(open + 1, close - open - 1);
    const std::string value = aFields.Take(name).value_or(std::string());
    // "." and ".." pass percent-encoding unchanged and would move the request to another path.
    if (value == "." || value == "..") throw TvyrException(FormatText(cErrPathSegment, {value}));
    path += URLEncode(value);
    at = close + 1;
  }
  return path;
}

}  // namespace

TvyrHTTPAPI_client::TvyrHTTPAPI_client() { FTLSOptions.Version = TwsTLSVersions::tls1_2; }

std::string TvyrHTTPAPI_client::Get(const std::string& aURL, const TvyrHeaderLines& aHeaders, bool aSSE) {
  return DoGet(aURL, aHeaders, aSSE);
}

std::string TvyrHTTPAPI_client::Post(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders,
                                     const TvyrMultipartFormData* aMultipartFormData, bool aForceHTTP1, bool aSSE) {
  return DoPost(aURL, aBody, aHeaders, aMultipartFormData, aForceHTTP1, aSSE);
}

std::string TvyrHTTPAPI_client::Put(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  return DoPut(aURL, aBody, aHeaders);
}

std::string TvyrHTTPAPI_client::Patch(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  return DoPatch(aURL, aBody, aHeaders);
}

std::string TvyrHTTPAPI_client::Delete(const std::string& aURL, const TvyrHeaderLines& aHeader, const std::string& aBody) {
  return DoDelete(aURL, aHeader, aBody);
}

void TvyrHTTPAPI_client::SetEndpoints(TvyrEndpointTablePtr aEndpoints) {
  if (aEndpoints) FEndpoints = std::move(aEndpoints);
}

std::string TvyrHTTPAPI_client::BaseURL(const TvyrRestOp& aOp) const { return FEndpoints->URL(aOp.Endpoint); }

void TvyrHTTPAPI_client::Prepare() {
  if (!FEndpoints->RootCertFile.empty()) FTLSOptions.RootCertFile = FEndpoints->RootCertFile;
  if (const TvyrHTTPLog_Options* log = LogSwitch(); log && log->Enabled != FLog) {
    FLogFileName = log->FileName;
    FLog = log->Enabled;
  }
}

void TvyrHTTPAPI_client::Sign(TvyrRestRequest&) {}

std::string TvyrHTTPAPI_client::NonceHex(std::size_t aBytes) const {
  std::vector<std::uint8_t> bytes(aBytes);
  NonceSource(bytes);
  return BytesToHex(bytes);
}

std::string TvyrHTTPAPI_client::Call(const TvyrRestOp& aOp, TvyrRequestFields aFields, std::string aBody) {
  TvyrRestRequest request;
  request.Op = &aOp;
  request.BaseURL = BaseURL(aOp);
  request.Path = FillPath(aOp.Path, aFields);
  switch (aOp.Args) {
    case TvyrRestArgs::raQuery: request.Query = aFields.EncodedQuery(); break;
    case TvyrRestArgs::raForm: request.Body = aFields.EncodedQuery(); break;
    case TvyrRestArgs::raJSON: request.Body = aFields.empty() ? std::string() : aFields.JSONObject(); break;
  }
  if (!aBody.empty()) request.Body = std::move(aBody);
  Prepare();
  // Outside the request's failure path: a key that cannot sign is the caller's error, not the venue's.
  if (aOp.Auth != TvyrRestAuth::raPublic) Sign(request);
  const std::string url = request.URL();
  switch (aOp.Method) {
    case TvyrHTTPMethod::hmGet: return Get(url, request.Headers);
    case TvyrHTTPMethod::hmPost: return Post(url, request.Body, request.Headers);
    case TvyrHTTPMethod::hmPut: return Put(url, request.Body, request.Headers);
    case TvyrHTTPMethod::hmPatch: return Patch(url, request.Body, request.Headers);
    case TvyrHTTPMethod::hmDelete: return Delete(url, request.Headers, request.Body);
  }
  return {};
}

const std::shared_ptr<TvyrCurlShare>& TvyrHTTPAPI_client::Connections() {
  if (!FConnections || FConnections->TLS != FTLSOptions || FConnections->Proxy != FProxy)
    // No verify hook: the handler lives as long as the share's connections, longer than any call.
    FConnections = TConnections{FTLSOptions, FProxy, std::make_shared<TvyrCurlShare>(NewTLSHandler(FTLSOptions))};
  return FConnections->Share;
}

std::unique_ptr<TvyrIdHTTP> TvyrHTTPAPI_client::NewHTTPClient(const TvyrHeaderLines& aHeaders) {
  auto client = std::make_unique<TvyrIdHTTP>();
  client->ReadTimeout = FReadTimeout;
  client->MaxAnswerSize = FMaxAnswerSize;
  client->ConnectTimeout = FConnectTimeout;
  client->HandleRedirects = true;
  client->SetTLSOptions(FTLSOptions);
  client->Proxy = FProxy;
  client->Share = Connections();
  client->IOHandlerSSL = client->Share->TLS();  // also when the share is busy: one handler per settings
  client->SetLogOptions({FLogFileName});
  client->SetLog(FLog);
  if (!aHeaders.empty()) client->Request.CustomHeaders = aHeaders;
  return client;
}

std::string TvyrHTTPAPI_client::Request(const TvyrHeaderLines& aHeaders, const std::function<std::string(TvyrIdHTTP&)>& aSend) {
  try {
    const auto client = NewHTTPClient(aHeaders);
    return aSend(*client);
  } catch (TvyrHTTPProtocolException& e) {
    // The venue's error document reaches the caller, and so does a redirect that was not followed.
    std::string message = e.what();
    if (!e.Location().empty()) message += "; redirect to " + MaskCredentialsInTarget(e.Location()) + " not followed";
    e.SetMessage(message + ". " + e.ErrorMessage());
    if (!OnHTTPAPIException) throw;
    OnHTTPAPIException(*this, e);
  } catch (const std::exception& e) {
    if (!OnHTTPAPIException) throw;
    OnHTTPAPIException(*this, e);
  }
  return {};
}

void TvyrHTTPAPI_client::DoSSEMessage(TvyrIdHTTP& /*aSender*/, const std::string& aText, bool& aCancel) {
  aCancel = false;
  if (!OnHTTPAPISSE) return;
  for (const auto& event : ParseSSEChunk(aText)) OnHTTPAPISSE(*this, event.Event, event.Data, aCancel);
}

std::string TvyrHTTPAPI_client::DoGet(const std::string& aURL, const TvyrHeaderLines& aHeaders, bool aSSE) {
  return Request(aHeaders, [&](TvyrIdHTTP& aClient) {
    if (aSSE) {
      aClient.OnSSEMessage = [this](TvyrIdHTTP& aSender, const std::string& aText, bool& aCancel) {
        DoSSEMessage(aSender, aText, aCancel);
      };
      aClient.GetSSE(aURL, "UTF-8");
      return std::string();
    }
    return TvyrCurlHTTP::DecodeText(aClient.Get(aURL), "UTF-8");
  });
}

std::string TvyrHTTPAPI_client::DoPost(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders,
                                       const TvyrMultipartFormData* aMultipartFormData, bool aForceHTTP1, bool aSSE) {
  return Request(aHeaders, [&](TvyrIdHTTP& aClient) {
    if (aForceHTTP1) {
      aClient.ProtocolVersion = TvyrHTTPProtocolVersion::pv1_1;
      aClient.KeepProtocolVersion = true;
    }
    if (aMultipartFormData) {
      aClient.Request.ContentType = aMultipartFormData->ContentType();
      const std::string body = aClient.Post(aURL, aMultipartFormData->Body());
      return TvyrCurlHTTP::DecodeText(body, aClient.Response().CharSet);
    }
    if (aSSE) {
      aClient.OnSSEMessage = [this](TvyrIdHTTP& aSender, const std::string& aText, bool& aCancel) {
        DoSSEMessage(aSender, aText, aCancel);
      };
      aClient.PostSSE(aURL, aBody, "UTF-8");
      return std::string();
    }
    return TvyrCurlHTTP::DecodeText(aClient.Post(aURL, aBody), "UTF-8");
  });
}

std::string TvyrHTTPAPI_client::DoDelete(const std::string& aURL, const TvyrHeaderLines& aHeader, const std::string& aBody) {
  return Request(aHeader, [&](TvyrIdHTTP& aClient) {
    const std::string body = aBody.empty() ? aClient.Delete(aURL) : aClient.Delete(aURL, aBody);
    return TvyrCurlHTTP::DecodeText(body, aClient.Response().CharSet);
  });
}

std::string TvyrHTTPAPI_client::DoPatch(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  return Request(aHeaders, [&](TvyrIdHTTP& aClient) {
    const std::string body = aClient.Patch(aURL, aBody);  // before Response() is read
    return TvyrCurlHTTP::DecodeText(body, aClient.Response().CharSet);
  });
}

std::string TvyrHTTPAPI_client::DoPut(const std::string& aURL, const std::string& aBody, const TvyrHeaderLines& aHeaders) {
  return Request(aHeaders, [&](TvyrIdHTTP& aClient) {
    const std::string body = aClient.Put(aURL, aBody);  // before Response() is read
    return TvyrCurlHTTP::DecodeText(body, aClient.Response().CharSet);
  });
}

}  // namespace vyr
