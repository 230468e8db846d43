#include "uCryptoAPI_Endpoints.h"

#include <optional>

#include "vyrBase_Helpers.h"
#include "vyrFiles.h"
#include "vyrHTTP_Curl.h"
#include "vyrText.h"

namespace vyr {

namespace {

constexpr std::string_view cErrUnreadable = "endpoints file %s: cannot be read";
constexpr std::string_view cErrMalformed = "endpoints file %s: not valid JSON at offset %s: %s";
constexpr std::string_view cErrShape = "endpoints file %s: %s";
constexpr std::string_view cErrComponent = "endpoints file %s: unknown component \"%s\" (known: %s)";
constexpr std::string_view cErrEndpoint = "endpoints file %s: %s.%s: unknown endpoint (known: %s)";
constexpr std::string_view cErrScheme = "endpoints file %s: %s.%s: \"%s\" is not a %s URL (%s)";
constexpr std::string_view cErrBlank = "endpoints file %s: %s.%s: the URL holds blanks or control characters";
constexpr std::string_view cErrCAFile = "endpoints file %s: %s.%s: cannot read \"%s\"";
// Without the value: it may hold a password.
constexpr std::string_view cErrURL = "endpoints file %s: %s.%s: %s";

// A strict reader for exactly this shape: an object of objects of strings.
class TReader {
public:
  TReader(std::string_view aText, const std::string& aSource) : FText(aText), FSource(aSource) {}

  std::vector<TvyrEndpointSettings> Document() {
    std::vector<TvyrEndpointSettings> result;
    Object([&](std::string aComponent) {
      TvyrEndpointSettings settings{std::move(aComponent), {}};
      Blanks();
      if (FAt >= FText.size()) Fail("unexpected end of the document");
      if (Peek() != '{') Shape("the value of \"" + settings.Component + "\" must be an object of endpoint names");
      Object([&](std::string aName) {
        Blanks();
        if (FAt >= FText.size()) Fail("unexpected end of the document");
        if (Peek() != '"') Shape("the value of \"" + settings.Component + "." + aName + "\" must be a string");
        settings.Values.emplace_back(std::move(aName), String());
      });
      result.push_back(std::move(settings));
    });
    Blanks();
    if (FAt != FText.size()) Fail("text after the document");
    return result;
  }

private:
  template <class TMember>
  void Object(TMember aMember) {
    Blanks();
    if (Peek() != '{') {
      if (FAt == 0) Shape("the document must be an object of component names");
      Fail("'{' expected");
    }
    ++FAt;
    Blanks();
    if (Peek() == '}') {
      ++FAt;
      return;
    }
    for (;;) {
      Blanks();
      if (Peek() != '"') Fail("a name in quotes expected");
      std::string name = String();
      Blanks();
      if (Peek() != ':') Fail("':' expected");
      ++FAt;
      aMember(std::move(name));
      Blanks();
      if (Peek() == ',') {
        ++FAt;
        continue;
      }
      if (Peek() == '}') {
        ++FAt;
        return;
      }
      Fail("',' or '}' expected");
    }
  }

  std::string String() {
    ++FAt;  // the opening quote
    std::string out;
    while (FAt < FText.size()) {
      const char c = FText[FAt++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (FAt >= FText.size()) break;
      const char e = FText[FAt++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': out += Unicode(); break;
        default: Fail("an unknown escape");
      }
    }
    Fail("an unterminated string");
  }

  // \uXXXX as UTF-8 (with the low half when a surrogate pair follows); the value is checked for
  // control characters later, so "\u0000" is read and then refused as a blank.
  std::string Unicode() {
    std::u16string units{static_cast<char16_t>(Hex4())};
    if (units[0] >= 0xD800 && units[0] <= 0xDBFF && FText.substr(FAt, 2) == "\\u") {
      FAt += 2;
      units += static_cast<char16_t>(Hex4());
      if (units[1] < 0xDC00 || units[1] > 0xDFFF) Fail("an invalid surrogate pair");
    } else if (units[0] >= 0xD800 && units[0] <= 0xDFFF) {
      Fail("an invalid surrogate");
    }
    return UTF16ToUTF8(units);
  }

  unsigned Hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (FAt >= FText.size()) Fail("an unterminated escape");
      const char c = FText[FAt++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else Fail("a bad \\u escape");
    }
    return value;
  }

  void Blanks() {
    while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\t' || FText[FAt] == '\n' || FText[FAt] == '\r'))
      ++FAt;
  }
  char Peek() const { return FAt < FText.size() ? FText[FAt] : '\0'; }
  [[noreturn]] void Fail(std::string_view aWhat) const {
    throw TvyrEndpointsError(FormatText(cErrMalformed, {FSource, std::to_string(FAt), aWhat}));
  }
  [[noreturn]] void Shape(const std::string& aWhat) const {
    throw TvyrEndpointsError(FormatText(cErrShape, {FSource, aWhat}));
  }

  std::string_view FText;
  std::string FSource;
  std::size_t FAt = 0;
};

bool HasBlankOrControl(std::string_view aText) {
  for (const char c : aText)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
  return false;
}

std::string SchemeOf(std::string_view aURL) {
  const auto colon = aURL.find("://");
  return colon == std::string_view::npos ? std::string() : AsciiLowerText(aURL.substr(0, colon));
}

std::string KnownComponents(const TfrmWebSocketClient& aForm) {
  std::string known;
  for (const auto& [name, component] : aForm.Components())
    if (component->EndpointTable()) known += (known.empty() ? "" : ", ") + name;
  return known;
}

void Check(const TfrmWebSocketClient& aForm, const TvyrEndpointSettings& aSettings, const std::string& aSource) {
  const auto* table = aForm.EndpointTable(aSettings.Component);
  if (!table) throw TvyrEndpointsError(FormatText(cErrComponent, {aSource, aSettings.Component, KnownComponents(aForm)}));
  for (const auto& [name, value] : aSettings.Values) {
    if (name == cRootCertFile) {
      if (value.empty()) continue;  // back to the system store
      bool readable = false;
      try {
        readable = CheckRegularFile(value, cMaxCAFileSize);
      } catch (const TvyrException& e) {
        throw TvyrEndpointsError(FormatText(cErrURL, {aSource, aSettings.Component, name, e.what()}));
      }
      if (!readable) throw TvyrEndpointsError(FormatText(cErrCAFile, {aSource, aSettings.Component, name, value}));
      continue;
    }
    const auto* endpoint = table->Find(name);
    if (!endpoint)
      throw TvyrEndpointsError(
          FormatText(cErrEndpoint, {aSource, aSettings.Component, name, table->Names() + ", " + std::string(cRootCertFile)}));
    if (HasBlankOrControl(value)) throw TvyrEndpointsError(FormatText(cErrBlank, {aSource, aSettings.Component, name}));
    // A password must not reach the messages below, which show the value.
    const std::string fault = URLFault(value);
    if (fault == cURLFaultUserInfo) throw TvyrEndpointsError(FormatText(cErrURL, {aSource, aSettings.Component, name, fault}));
    const std::string scheme = SchemeOf(value);
    const bool stream = endpoint->Kind == TvyrEndpointKind::ekStream;
    const bool fits = stream ? (scheme == "ws" || scheme == "wss") : (scheme == "http" || scheme == "https");
    if (!fits || value.size() <= scheme.size() + 3)
      throw TvyrEndpointsError(FormatText(cErrScheme, {aSource, aSettings.Component, name, value,
                                                       stream ? "stream" : "REST", stream ? "ws or wss" : "http or https"}));
    if (!fault.empty())
      throw TvyrEndpointsError(FormatText(cErrURL, {aSource, aSettings.Component, name, fault}));
  }
}

}  // namespace

std::vector<TvyrEndpointSettings> ParseEndpoints(std::string_view aText, const std::string& aSource) {
  return TReader(aText, aSource).Document();
}

std::vector<TvyrEndpointSettings> ReadEndpointsFile(const std::string& aPath) {
  std::optional<std::string> text;
  try {
    text = ReadRegularFile(aPath, cMaxSettingsFileSize);
  } catch (const TvyrException& e) {
    throw TvyrEndpointsError(std::string("endpoints file ") + e.what());
  }
  if (!text) throw TvyrEndpointsError(FormatText(cErrUnreadable, {aPath}));
  return ParseEndpoints(*text, aPath);
}

void ApplyEndpoints(TfrmWebSocketClient& aForm, const std::vector<TvyrEndpointSettings>& aSettings,
                    const std::string& aSource) {
  for (const auto& settings : aSettings) Check(aForm, settings, aSource);
  for (const auto& settings : aSettings) {
    auto* table = aForm.EndpointTable(settings.Component);
    for (const auto& [name, value] : settings.Values) {
      if (name == cRootCertFile) table->RootCertFile = value;
      else table->SetURL(name, value);
    }
  }
}

std::string ListEndpoints(const TfrmWebSocketClient& aForm) {
  std::string out;
  for (const auto& [name, component] : aForm.Components()) {
    const auto table = component->EndpointTable();
    if (!table) continue;
    for (const auto& endpoint : table->Endpoints()) out += name + "." + endpoint.Name + " = " + endpoint.URL + "\n";
    if (!table->RootCertFile.empty()) out += name + "." + std::string(cRootCertFile) + " = " + table->RootCertFile + "\n";
  }
  return out;
}

}  // namespace vyr
