#include "vyrJSON.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory_resource>
#include <mutex>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

#include "vyrBase_Helpers.h"

namespace vyr {

namespace {

using enum TvyrJSONtype;

// Deep enough for any venue message; bounds the parser's recursion (and that of writing and
// destroying what it built) on hostile input.
constexpr int cMaxDepth = 256;

bool IsWhitespace(char aChar) {
  return aChar == '\t' || aChar == '\n' || aChar == '\f' || aChar == '\r' || aChar == ' ';
}

bool IsDigit(char aChar) { return aChar >= '0' && aChar <= '9'; }

char LowerASCII(char aChar) { return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar - 'A' + 'a') : aChar; }

void AppendInteger(std::string& aOut, std::int64_t aValue) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  aOut.append(buffer, result.ptr);
}

}  // namespace

namespace detail {

// Memory for the nodes and child documents of one Read, handed out by bumping a pointer: a message
// of a few hundred members would otherwise cost as many trips through malloc. Each block handed out
// holds one count on the arena, given back when shared_ptr frees the block, so the arena goes with
// the last node made from it; a node kept by a caller keeps the whole message's memory until then.
// The count is intrusive (and the arena deletes itself) because a shared_ptr inside every allocator
// copy costs more in reference-count traffic than the parse itself.
class TvyrJSONArena {
public:
  static TvyrJSONArena* Create(std::size_t aInitialSize) { return new TvyrJSONArena(aInitialSize); }
  TvyrJSONArena(const TvyrJSONArena&) = delete;
  TvyrJSONArena& operator=(const TvyrJSONArena&) = delete;

  // Called by the reader's thread only, while it reads: the blocks are counted without atomics and
  // the count is settled once in FinishReading.
  void* Allocate(std::size_t aSize, std::size_t aAlignment) {
    void* block = FResource.allocate(aSize, aAlignment);
    ++FHandedOut;
    return block;
  }
  // Nodes of one message may be released on different threads, hence the atomic count; while the
  // process has only one thread it is counted down plainly, as shared_ptr does with its own counts.
  void Release() noexcept {
    if (SingleThreaded()) {
      const std::size_t count = FCount.load(std::memory_order_relaxed) - 1;
      FCount.store(count, std::memory_order_relaxed);
      if (count == 0) delete this;
    } else if (FCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }
  // For the member lists of the documents the reader makes; they never give memory back.
  std::pmr::memory_resource* Resource() noexcept { return &FResource; }
  // The reader gives back its reservation, keeping one count per block handed out.
  void FinishReading() noexcept {
    const std::size_t unused = cReservation - FHandedOut;
    if (FCount.fetch_sub(unused, std::memory_order_acq_rel) == unused) delete this;
  }

private:
  explicit TvyrJSONArena(std::size_t aInitialSize) : FResource(aInitialSize) {}
  ~TvyrJSONArena() = default;

  static bool SingleThreaded() noexcept {
#if __has_include(<sys/single_threaded.h>)
    return __libc_single_threaded != 0;  // glibc: false from the first thread created on, for good
#else
    return false;
#endif
  }

  // While reading, the count holds a reservation larger than any number of blocks, so a block
  // released early (a node whose construction threw) cannot bring it to zero.
  static constexpr std::size_t cReservation = std::size_t{1} << 62;
  std::atomic<std::size_t> FCount{cReservation};
  std::size_t FHandedOut = 0;
  std::pmr::monotonic_buffer_resource FResource;
};

template <class T>
class TvyrArenaAllocator {
public:
  using value_type = T;
  explicit TvyrArenaAllocator(TvyrJSONArena* aArena) noexcept : FArena(aArena) {}
  template <class U>
  TvyrArenaAllocator(const TvyrArenaAllocator<U>& aOther) noexcept : FArena(aOther.FArena) {}  // implicit: shared_ptr rebinds it
  T* allocate(std::size_t aCount) { return static_cast<T*>(FArena->Allocate(aCount * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept { FArena->Release(); }  // the memory goes with the arena
  template <class U>
  bool operator==(const TvyrArenaAllocator<U>& aOther) const noexcept {
    return FArena == aOther.FArena;
  }

private:
  template <class U>
  friend class TvyrArenaAllocator;
  TvyrJSONArena* FArena;
};

// Positions count bytes of the UTF-8 text; every structural character is ASCII, so the result is
// the same as counting UTF-16 code units. A failed step ends the whole parse, keeping every member
// appended so far.
class TvyrJSONReader {
public:
  explicit TvyrJSONReader(std::string_view aText) : FText(aText), FStack(Stack()), FStackBase(FStack.size()) {}
  TvyrJSONReader(const TvyrJSONReader&) = delete;
  TvyrJSONReader& operator=(const TvyrJSONReader&) = delete;
  ~TvyrJSONReader() {
    FStack.resize(FStackBase);
    if (FArena) FArena->FinishReading();
  }

  bool ParseObject(TvyrJSON& aDocument) {
    const std::size_t mark = FStack.size();
    const bool ok = ParseObjectMembers();
    MoveMembers(aDocument, mark);
    return ok;
  }

  bool ParseArray(TvyrJSON& aDocument) {
    const std::size_t mark = FStack.size();
    const bool ok = ParseArrayItems();
    MoveMembers(aDocument, mark);
    return ok;
  }

private:
  // Members read so far wait here, so each document's list is allocated once at its exact size.
  // Kept per thread between reads so that a read costs no allocation for it.
  static std::vector<IvyrObjectJSONPtr>& Stack() {
    thread_local std::vector<IvyrObjectJSONPtr> stack;
    return stack;
  }

  void MoveMembers(TvyrJSON& aDocument, std::size_t aMark) {
    const auto first = FStack.begin() + static_cast<std::ptrdiff_t>(aMark);
    aDocument.FData.assign(std::make_move_iterator(first), std::make_move_iterator(FStack.end()));
    FStack.resize(aMark);
  }

  bool ParseObjectMembers() {
    SkipWhitespace();
    if (AtEnd() || FText[FPos] != '{') return false;
    ++FPos;
    for (;;) {  // every pass consumes input or returns
      if (AtEnd()) return false;
      SkipWhitespace();
      if (!AtEnd() && FText[FPos] == '}') {
        ++FPos;
        return true;
      }
      std::string_view name;
      if (!ReadQuoted(name)) return false;
      SkipWhitespace();
      if (AtEnd() || FText[FPos] != ':') return false;
      ++FPos;
      if (!ParseValue(name)) return false;
      SkipWhitespace();
      if (!AtEnd() && FText[FPos] == ',') ++FPos;  // a missing comma and a trailing one are accepted
    }
  }

  bool ParseArrayItems() {
    SkipWhitespace();
    if (AtEnd() || FText[FPos] != '[') return false;
    ++FPos;
    for (;;) {  // every pass consumes input or returns
      if (AtEnd()) return false;
      SkipWhitespace();
      if (!AtEnd() && FText[FPos] == ']') {
        ++FPos;
        return true;
      }
      if (!ParseValue({})) return false;
      SkipWhitespace();
      if (!AtEnd() && FText[FPos] == ',') ++FPos;
    }
  }

  bool AtEnd() const { return FPos >= FText.size(); }

  // Tab, line feed, form feed, carriage return, space; "#" comments run to the next line feed.
  // The hot loops work on a local position: a store to FPos per character would be kept, as the
  // text's characters may alias it.
  void SkipWhitespace() {
    const char* text = FText.data();
    const std::size_t size = FText.size();
    std::size_t pos = FPos;
    while (pos < size) {
      const char c = text[pos];
      if (IsWhitespace(c)) {
        ++pos;
      } else if (c == '#') {
        const std::size_t lineEnd = FText.find('\n', pos);
        pos = lineEnd == std::string_view::npos ? size : lineEnd;
      } else {
        break;
      }
    }
    FPos = pos;
  }

  // The text strictly between the quotes, escapes left as written. Escapes are consumed as pairs
  // ("\u" with its four characters, unchecked), so the first unescaped quote always closes.
  bool ReadQuoted(std::string_view& aText) {
    SkipWhitespace();
    if (AtEnd() || FText[FPos] != '"') return false;
    const char* text = FText.data();
    const std::size_t size = FText.size();
    const std::size_t start = FPos + 1;
    std::size_t pos = start;
    while (pos < size) {
      const char c = text[pos];
      if (c == '"') {
        aText = FText.substr(start, pos - start);
        FPos = pos + 1;
        return true;
      }
      if (c != '\\') {
        ++pos;
        continue;
      }
      ++pos;
      if (pos >= size) return false;
      if (text[pos] == 'u') {
        if (size - pos < 5) return false;
        pos += 5;
      } else {
        ++pos;
      }
    }
    return false;
  }

  // Optional sign, digits, optional fraction, optional exponent; leading zeros are accepted.
  bool ReadNumber(std::string_view& aText) {
    const std::size_t start = FPos;
    if (FText[FPos] == '+' || FText[FPos] == '-') ++FPos;
    if (!SkipDigits()) return false;
    if (!AtEnd() && FText[FPos] == '.') {
      ++FPos;
      if (!SkipDigits()) return false;
    }
    if (!AtEnd() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      if (!AtEnd() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      if (!SkipDigits()) return false;
    }
    aText = FText.substr(start, FPos - start);
    return true;
  }

  bool SkipDigits() {
    const std::size_t start = FPos;
    std::size_t pos = start;
    while (pos < FText.size() && IsDigit(FText[pos])) ++pos;
    FPos = pos;
    return pos > start;
  }

  // Literals are matched without regard to case and stored in lower case.
  bool ReadLiteral(std::string_view aLiteral) {
    if (FText.size() - FPos < aLiteral.size()) return false;
    for (std::size_t i = 0; i < aLiteral.size(); ++i)
      if (LowerASCII(FText[FPos + i]) != aLiteral[i]) return false;
    FPos += aLiteral.size();
    return true;
  }

  bool ParseValue(std::string_view aName) {
    SkipWhitespace();
    if (AtEnd()) return false;
    const char c = FText[FPos];
    std::string_view text;
    switch (c) {
      case '"':
        return ReadQuoted(text) && Append(aName, vyrJSONString, text);
      case 'f':
      case 'F':
        return ReadLiteral("false") && Append(aName, vyrJSONBoolean, "false");
      case 't':
      case 'T':
        return ReadLiteral("true") && Append(aName, vyrJSONBoolean, "true");
      case 'n':
      case 'N':
        return ReadLiteral("null") && Append(aName, vyrJSONNull, "null");
      case '[':
        return ParseChild(aName, vyrJSONList);
      case '{':
        return ParseChild(aName, vyrJSONObject);
      default:
        if (c == '+' || c == '-' || IsDigit(c)) return ReadNumber(text) && Append(aName, vyrJSONNumber, text);
        return false;
    }
  }

  TvyrArenaAllocator<TvyrObjectJSON> Allocator() {
    // Nodes take several times the room of their text; start with that much and let it grow.
    if (!FArena) FArena = TvyrJSONArena::Create(std::min<std::size_t>(FText.size() * 8 + 512, 1 << 20));
    return TvyrArenaAllocator<TvyrObjectJSON>(FArena);
  }

  std::shared_ptr<TvyrObjectJSON> MakeNode(std::string_view aName, TvyrJSONtype aType) {
    auto node = std::allocate_shared<TvyrObjectJSON>(Allocator());
    node->FName.assign(aName);
    node->FJSONType = aType;
    return node;
  }

  bool Append(std::string_view aName, TvyrJSONtype aType, std::string_view aValue) {
    auto node = MakeNode(aName, aType);
    std::get<std::string>(node->FValue).assign(aValue);
    FStack.push_back(std::move(node));
    return true;
  }

  // The member is appended also when its inner parse fails, so a cut-off text keeps what it held.
  bool ParseChild(std::string_view aName, TvyrJSONtype aType) {
    if (FDepth >= cMaxDepth) return false;
    auto node = MakeNode(aName, aType);
    auto child = std::allocate_shared<TvyrJSON>(TvyrArenaAllocator<TvyrJSON>(Allocator()));
    child->FData = TvyrObjectJSONList(TvyrJSONListAllocator<IvyrObjectJSONPtr>(FArena->Resource()));
    ++FDepth;
    const bool ok = aType == vyrJSONList ? ParseArray(*child) : ParseObject(*child);
    --FDepth;
    node->FJSONObject = std::move(child);
    FStack.push_back(std::move(node));
    return ok;
  }

  std::string_view FText;
  std::size_t FPos = 0;
  int FDepth = 1;  // the document being read
  std::vector<IvyrObjectJSONPtr>& FStack;
  std::size_t FStackBase;
  TvyrJSONArena* FArena = nullptr;  // created with the first node
};

}  // namespace detail

std::string FormatJSONDouble(double aValue) {
  if (!std::isfinite(aValue)) return "null";
  if (aValue == 0) return "0";
  // Round to 15 significant digits first: the notation depends on the rounded exponent.
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::scientific, 14);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = scientific.front() == '-';
  const std::size_t ePos = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, ePos))
    if (IsDigit(c)) digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(ePos + 1);
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0), exponentText.data() + exponentText.size(),
                  exponent);

  std::string out = negative ? "-" : "";
  const auto digitCount = static_cast<int>(digits.size());
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digitCount > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    AppendInteger(out, exponent);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent + 1);
    if (digits.size() <= integerDigits) {
      out += digits;
      out.append(integerDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, integerDigits);
      out += '.';
      out.append(digits, integerDigits);
    }
  }
  return out;
}

std::string JSONValueToText(const TvyrJSONValue& aValue) {
  struct TVisitor {
    std::string operator()(const std::string& aText) const { return aText; }
    std::string operator()(std::int32_t aNumber) const { return std::to_string(aNumber); }
    std::string operator()(std::int64_t aNumber) const { return std::to_string(aNumber); }
    std::string operator()(double aNumber) const { return FormatJSONDouble(aNumber); }
  };
  return std::visit(TVisitor{}, aValue);
}

std::string EscapeJSONString(std::string_view aText) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size() + aText.size() / 4);
  for (const char16_t unit : UTF8ToUTF16(aText)) {
    switch (unit) {
      case 8: out += "\\b"; continue;
      case 9: out += "\\t"; continue;
      case 10: out += "\\n"; continue;
      case 12: out += "\\f"; continue;
      case 13: out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '/': out += "\\/"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (unit >= 32 && unit < 128) {
      out += static_cast<char>(unit);
      continue;
    }
    out += "\\u";
    out += cHex[(unit >> 12) & 15];
    out += cHex[(unit >> 8) & 15];
    out += cHex[(unit >> 4) & 15];
    out += cHex[unit & 15];
  }
  return out;
}

// --- TvyrJSON ---

TvyrJSON::~TvyrJSON() { Clear(); }

std::size_t TvyrJSON::Count() const { return FData.size(); }

IvyrObjectJSONPtr TvyrJSON::Node(std::string_view aName) const {
  for (const auto& node : FData)
    if (node && node->Name() == aName) return node;
  return nullptr;
}

void TvyrJSON::SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) {
  for (auto& node : FData) {
    if (node && node->Name() == aName) {
      node = std::move(aNode);
      return;
    }
  }
}

IvyrObjectJSONPtr TvyrJSON::Item(std::size_t aIndex) const { return aIndex < FData.size() ? FData[aIndex] : nullptr; }

void TvyrJSON::SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) {
  if (aIndex < FData.size()) FData[aIndex] = std::move(aNode);
}

bool TvyrJSON::IsArray() const { return FIsArray; }
void TvyrJSON::SetIsArray(bool aIsArray) { FIsArray = aIsArray; }

IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName, std::string_view aValue) {
  return AddValue(aName, std::string(aValue), vyrJSONString);
}
IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName, std::int32_t aValue) {
  return AddValue(aName, aValue, vyrJSONNumber);
}
IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName, std::int64_t aValue) {
  return AddValue(aName, aValue, vyrJSONNumber);
}
IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName, double aValue) {
  return AddValue(aName, aValue, vyrJSONNumber);
}
IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName, bool aValue) {
  return AddValue(aName, std::string(aValue ? "true" : "false"), vyrJSONBoolean);
}
IvyrObjectJSONPtr TvyrJSON::AddPair(std::string_view aName) { return AddValue(aName, std::string(), vyrJSONNull); }
IvyrObjectJSONPtr TvyrJSON::AddObject(std::string_view aName, std::string_view aJSON) {
  return AddValue(aName, std::string(aJSON), vyrJSONObject);
}
IvyrObjectJSONPtr TvyrJSON::AddArray(std::string_view aName, std::string_view aJSON) {
  return AddValue(aName, std::string(aJSON), vyrJSONList);
}

IvyrObjectJSONPtr TvyrJSON::AddValue(std::string_view aName, TvyrJSONValue aValue, TvyrJSONtype aType) {
  // Names are stored escaped, so an existing member is looked up by its escaped name too.
  std::string name = FEscapeStrings ? EscapeJSONString(aName) : std::string(aName);
  const auto* text = std::get_if<std::string>(&aValue);
  const bool escapeValue = FEscapeStrings && aType == vyrJSONString && text != nullptr;
  if (auto existing = Node(name)) {
    // Kind, quoting and child stay as they are. The value is escaped like a new one would be, so
    // escaping cannot be bypassed by updating.
    existing->SetValue(escapeValue ? TvyrJSONValue(EscapeJSONString(*text)) : std::move(aValue));
    return existing;
  }
  auto node = std::make_shared<TvyrObjectJSON>(std::move(name), aType, std::string());
  switch (aType) {
    case vyrJSONString:
      if (escapeValue) {
        node->SetValue(EscapeJSONString(*text));
      } else {
        if (text != nullptr && !text->empty() && (text->front() == '{' || text->front() == '['))
          node->SetQuoted(false);  // prepared JSON is embedded as it is
        node->SetValue(std::move(aValue));
      }
      break;
    case vyrJSONNumber:
    case vyrJSONBoolean:
      node->SetValue(std::move(aValue));
      break;
    case vyrJSONNull:
    case vyrJSONUndefined:
      break;
    case vyrJSONObject:
    case vyrJSONList: {
      auto child = std::make_shared<TvyrJSON>();
      child->Read(text != nullptr ? std::string_view(*text) : std::string_view());
      node->SetJSONObject(std::move(child));
      break;
    }
  }
  MoveMembersToHeap();
  FData.push_back(node);
  return node;
}

void TvyrJSON::Clear() {
  while (!FData.empty()) FData.pop_back();  // last to first
}

void TvyrJSON::MoveMembersToHeap() {
  if (FData.get_allocator().Resource() == nullptr) return;
  TvyrObjectJSONList members;
  members.reserve(FData.size() + 1);
  members.assign(std::make_move_iterator(FData.begin()), std::make_move_iterator(FData.end()));
  FData = std::move(members);  // the allocator moves with the list
}

void TvyrJSON::Read(std::string_view aText) {
  Clear();
  FData = TvyrObjectJSONList();  // a fresh list on the heap, whatever held the old one
  FIsArray = false;
  detail::TvyrJSONReader reader(aText);
  // No whitespace is skipped before this test: only a "[" in the very first position reads an array.
  if (!aText.empty() && aText.front() == '[') {
    FIsArray = true;
    reader.ParseArray(*this);
  } else {
    reader.ParseObject(*this);
  }
}

std::string TvyrJSON::Text() const {
  std::string out(1, FIsArray ? '[' : '{');
  bool first = true;
  for (const auto& node : FData) {
    if (!node) continue;
    const std::size_t mark = out.size();
    if (!first) out += ',';
    const std::size_t before = out.size();
    AppendNodeText(out, *node, FIsArray);
    if (out.size() == before) out.resize(mark);  // a member that writes nothing leaves no comma
    else first = false;
  }
  out += FIsArray ? ']' : '}';
  return out;
}

std::string TvyrJSON::GetNodeText(const IvyrObjectJSON& aNode, bool aBare) const {
  std::string out;
  AppendNodeText(out, aNode, aBare);
  return out;
}

void TvyrJSON::AppendNodeText(std::string& aOut, const IvyrObjectJSON& aNode, bool aBare) const {
  const auto appendName = [&] {
    aOut += '"';
    aOut += aNode.Name();
    aOut += "\":";
  };
  const TvyrJSONtype type = aNode.JSONType();
  switch (type) {
    case vyrJSONUndefined:
      return;
    case vyrJSONObject:
      if (!aBare) appendName();
      aOut += JSONValueToText(aNode.Value());
      return;
    case vyrJSONList: {
      // Named exactly when not bare, like every other kind: a name keyed on being non-empty would drop
      // a legal empty name ({"":[]} written as {[]}) and put names into arrays.
      if (!aBare) appendName();
      aOut += '[';
      if (aNode.Count() > 0) {
        // Count is non-zero only when the child exists, so this creates nothing.
        const IvyrJSONPtr child = const_cast<IvyrObjectJSON&>(aNode).JSONObject();
        bool first = true;
        for (std::size_t i = 0; i < child->Count(); ++i) {
          const IvyrObjectJSONPtr item = child->Item(i);
          if (!item) continue;
          const std::size_t mark = aOut.size();
          if (!first) aOut += ',';
          const std::size_t before = aOut.size();
          AppendNodeText(aOut, *item, true);
          if (aOut.size() == before) aOut.resize(mark);
          else first = false;
        }
      }
      aOut += ']';
      return;
    }
    case vyrJSONString: {
      if (!aBare) appendName();
      const std::string text = JSONValueToText(aNode.Value());
      const bool wrap = aNode.Quoted() && (text.empty() || text.front() != '"');
      if (wrap) aOut += '"';
      aOut += text;
      if (wrap) aOut += '"';
      return;
    }
    case vyrJSONNumber: {
      if (!aBare) appendName();
      std::string text = JSONValueToText(aNode.Value());
      std::replace(text.begin(), text.end(), ',', '.');
      aOut += text;
      return;
    }
    case vyrJSONBoolean:
      if (!aBare) appendName();
      aOut += JSONValueToText(aNode.Value());
      return;
    case vyrJSONNull:
      if (!aBare) appendName();
      aOut += "null";
      return;
  }
}

// --- TvyrObjectJSON ---

IvyrJSONPtr TvyrObjectJSON::JSONObject() {
  if (!FJSONObject) {
    FJSONObject = std::make_shared<TvyrJSON>();
    if (FJSONType != vyrJSONList) FJSONType = vyrJSONObject;
  }
  return FJSONObject;
}

IvyrObjectJSONPtr TvyrObjectJSON::Node(std::string_view aName) { return JSONObject()->Node(aName); }
void TvyrObjectJSON::SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) {
  JSONObject()->SetNode(aName, std::move(aNode));
}
IvyrObjectJSONPtr TvyrObjectJSON::Item(std::size_t aIndex) { return JSONObject()->Item(aIndex); }
void TvyrObjectJSON::SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) {
  JSONObject()->SetItem(aIndex, std::move(aNode));
}

TvyrJSONValue TvyrObjectJSON::Value() const {
  switch (FJSONType) {
    case vyrJSONObject:
      return FJSONObject ? FJSONObject->Text() : std::string("{}");
    case vyrJSONList:
      if (!FJSONObject) return std::string("[]");
      FJSONObject->SetIsArray(true);
      return FJSONObject->Text();
    case vyrJSONUndefined:
    case vyrJSONString:
    case vyrJSONNumber:
    case vyrJSONBoolean:
    case vyrJSONNull:
      break;
  }
  return FValue;
}

std::size_t TvyrObjectJSON::Count() const { return FJSONObject ? FJSONObject->Count() : 0; }

// --- document factory ---

namespace {
struct THolderList {
  std::mutex Lock;  // guards Documents
  std::vector<IvyrJSONPtr> Documents;
};

THolderList& Holders() {
  static THolderList holders;
  return holders;
}
}  // namespace

IvyrJSONPtr CreateJSONDocument() {
  auto document = std::make_shared<TvyrJSON>();
  auto& holders = Holders();
  std::scoped_lock lock(holders.Lock);
  holders.Documents.push_back(document);
  return document;
}

void FreeJSONDocument(const IvyrJSONPtr& aDocument) {
  IvyrJSONPtr released;  // declared before the lock, so a large document is freed after unlocking
  auto& holders = Holders();
  std::scoped_lock lock(holders.Lock);
  const auto found = std::find(holders.Documents.begin(), holders.Documents.end(), aDocument);
  if (found == holders.Documents.end()) return;
  released = std::move(*found);
  holders.Documents.erase(found);
}

}  // namespace vyr
