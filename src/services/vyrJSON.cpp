#include "vyrJSON.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <new>

#include "vyrBase_Helpers.h"

namespace vyr {

namespace {

using enum TvyrJSONtype;

// Deep enough for any venue message; bounds the parser's recursion (and that of writing and
// destroying what it built) on hostile input.
constexpr int cMaxDepth = 256;

// Tab, line feed, form feed, carriage return and space; with "#", which starts a comment line, what
// the reader skips between tokens. One table look-up decides.
constexpr auto cSkipped = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : {'\t', '\n', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = 1;
  table['#'] = 2;
  return table;
}();

bool IsSkipped(char aChar) { return cSkipped[static_cast<unsigned char>(aChar)] != 0; }
bool IsWhitespace(char aChar) { return cSkipped[static_cast<unsigned char>(aChar)] == 1; }

// The first quote or backslash at or after aPos, else aSize. String bytes are most of a venue
// message, so they are scanned eight at a time: a byte equal to c gives a zero byte in word ^ c, and
// (x - 0x01..) & ~x & 0x80.. marks the lowest zero byte of x exactly.
std::size_t FindQuoteOrBackslash(const char* aText, std::size_t aPos, std::size_t aSize) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t cOnes = 0x0101010101010101, cHighs = 0x8080808080808080;
    while (aSize - aPos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, aText + aPos, sizeof word);
      const std::uint64_t quotes = word ^ (cOnes * '"'), backslashes = word ^ (cOnes * '\\');
      const std::uint64_t found = (((quotes - cOnes) & ~quotes) | ((backslashes - cOnes) & ~backslashes)) & cHighs;
      if (found != 0) return aPos + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      aPos += 8;
    }
  }
  while (aPos < aSize && aText[aPos] != '"' && aText[aPos] != '\\') ++aPos;
  return aPos;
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

// Objects of one type made in slabs of the arena's memory and destroyed with the arena. Every
// object made is destroyed, also one the reader dropped or a caller replaced, since a caller may
// have given it a value of its own.
template <class T>
class TvyrArenaPool {
public:
  TvyrArenaPool() = default;
  TvyrArenaPool(const TvyrArenaPool&) = delete;
  TvyrArenaPool& operator=(const TvyrArenaPool&) = delete;

  template <class... TArgs>
  T* Make(std::pmr::memory_resource& aResource, std::size_t aFirstCapacity, TArgs&&... aArgs) {
    if (FNext == FEnd) Grow(aResource, aFirstCapacity);
    T* item = ::new (static_cast<void*>(FNext)) T(std::forward<TArgs>(aArgs)...);
    ++FNext;  // counted once made: a constructor that throws leaves nothing to destroy
    return item;
  }

  void DestroyAll() noexcept {
    for (TSlab* slab = FLast; slab != nullptr; slab = slab->Previous) {
      T* const end = slab == FLast ? FNext : slab->End;
      for (T* item = slab->First; item != end; ++item) item->T::~T();  // the exact type: no virtual call
    }
    FLast = nullptr;
  }

private:
  struct TSlab {
    TSlab* Previous;
    T* First;
    T* End;
  };

  void Grow(std::pmr::memory_resource& aResource, std::size_t aFirstCapacity) {
    const std::size_t capacity = FLast ? static_cast<std::size_t>(FEnd - FLast->First) * 2 : aFirstCapacity;
    void* const header = aResource.allocate(sizeof(TSlab), alignof(TSlab));
    T* const first = static_cast<T*>(aResource.allocate(capacity * sizeof(T), alignof(T)));
    FLast = ::new (header) TSlab{FLast, first, first + capacity};
    FNext = first;
    FEnd = first + capacity;
  }

  TSlab* FLast = nullptr;
  T* FNext = nullptr;
  T* FEnd = nullptr;
};

// The memory and the one owner of everything one Read makes: a message of a few hundred members
// would otherwise cost as many trips through malloc and as many reference counts. The nodes and
// child documents inside hold each other without ownership (a reference from inside to the arena
// would keep it alive for good); what is handed out to a caller shares the arena's ownership
// (the aliasing shared_ptr), so a node kept by a caller keeps the whole message until it goes.
// Memory is handed out by bumping a pointer, first from a block inside the arena itself, so that
// a small message costs one allocation in all; it is given back only with the arena.
class TvyrJSONArena final : public std::pmr::memory_resource {
  struct TPrivate {};

public:
  static std::shared_ptr<TvyrJSONArena> Create(std::string_view aText) {
    auto arena = std::make_shared<TvyrJSONArena>(TPrivate{}, aText);
    arena->FSelf = arena;
    return arena;
  }
  TvyrJSONArena(TPrivate, std::string_view aText)
      : FNodeCapacity(aText.size() / 10 + 4), FDocumentCapacity(aText.size() / 32 + 2), FNext(FFirstBlock),
        FEnd(FFirstBlock + sizeof FFirstBlock) {
    // Scalars keep views of this copy, so the caller's text may go once Read returns.
    auto* copy = static_cast<char*>(Allocate(aText.size(), 1));
    std::memcpy(copy, aText.data(), aText.size());
    FText = std::string_view(copy, aText.size());
  }
  TvyrJSONArena(const TvyrJSONArena&) = delete;
  TvyrJSONArena& operator=(const TvyrJSONArena&) = delete;
  ~TvyrJSONArena() override {
    FDocuments.DestroyAll();  // before the memory they live in goes
    FNodes.DestroyAll();
    if (TBlock* spare = SpareBlock())
      for (TBlock& block : FBlocks)
        if (block.Size <= cMaxSpareSize && block.Size > spare->Size) *spare = std::move(block);
  }

  // Only the reader's thread makes objects, and only while it reads.
  TvyrObjectJSON* MakeNode(std::string_view aName, TvyrJSONtype aType, std::string_view aValue) {
    return FNodes.Make(*this, FNodeCapacity, *this, aName, aType, aValue);
  }
  TvyrJSON* MakeDocument() { return FDocuments.Make(*this, FDocumentCapacity, *this); }
  // The arena's copy of the text read; aPart is a part of the original.
  std::string_view Copied(std::string_view aOriginal, std::string_view aPart) const {
    return FText.substr(static_cast<std::size_t>(aPart.data() - aOriginal.data()), aPart.size());
  }
  // For the member lists of the documents the reader makes.
  std::pmr::memory_resource* Resource() noexcept { return this; }

  // A pointer into this arena, shared with the arena's owners. Only called through a reference a
  // caller holds, so the arena is alive.
  template <class T>
  std::shared_ptr<T> Share(T* aObject) const {
    return std::shared_ptr<T>(FSelf.lock(), aObject);
  }
  // What an object of this arena keeps: a reference to the arena itself is kept without ownership.
  template <class T>
  std::shared_ptr<T> Adopt(std::shared_ptr<T> aPointer) const {
    if (aPointer.owner_before(FSelf) || FSelf.owner_before(aPointer)) return aPointer;
    return std::shared_ptr<T>(std::shared_ptr<T>(), aPointer.get());
  }

private:
  void* Allocate(std::size_t aSize, std::size_t aAlignment) {
    void* at = FNext;
    std::size_t room = static_cast<std::size_t>(FEnd - FNext);
    if (!std::align(aAlignment, aSize, at, room)) {
      // The first further block holds what the text's size predicts, and each one after it at
      // least doubles the arena, so a message needs one or two; malloc sees few sizes.
      room = std::max(aSize + aAlignment, FBlocks.empty() ? Predicted() : FHeld);
      TBlock* spare = SpareBlock();
      if (spare != nullptr && spare->Size >= room) {
        FBlocks.push_back(std::move(*spare));
        spare->Size = 0;
      } else {
        FBlocks.push_back({std::make_unique_for_overwrite<std::byte[]>(room), room});
      }
      room = FBlocks.back().Size;
      FHeld += room;
      at = FBlocks.back().Memory.get();
      std::align(aAlignment, aSize, at, room);  // fits: the block has room for any alignment
    }
    FNext = static_cast<std::byte*>(at) + aSize;
    FEnd = FNext + (room - aSize);
    return at;
  }
  struct TBlock {
    std::unique_ptr<std::byte[]> Memory;
    std::size_t Size = 0;
  };
  // The largest block a thread's arenas gave back, for the next Read on that thread. Without it a
  // message of some 100 KiB had malloc hand its memory back to the system when the arena went (a
  // trim at every free above 64 KiB) and fault it in again for the next message.
  // Null once the thread's own objects are being destroyed: an arena may go after that, when the
  // last node of a message is held by an object with static storage.
  static constexpr std::size_t cMaxSpareSize = std::size_t{1} << 20;
  static bool& SpareGone() {
    thread_local bool gone = false;  // trivially destroyed, so readable until the thread ends
    return gone;
  }
  static TBlock* SpareBlock() {
    struct TSpare {
      TBlock Block;
      ~TSpare() { SpareGone() = true; }
    };
    if (SpareGone()) return nullptr;
    thread_local TSpare spare;
    return &spare.Block;
  }

  std::size_t Predicted() const {
    return FText.size() + FNodeCapacity * (sizeof(TvyrObjectJSON) + sizeof(IvyrObjectJSONPtr)) +
           FDocumentCapacity * sizeof(TvyrJSON) + 1024;
  }
  void* do_allocate(std::size_t aSize, std::size_t aAlignment) override { return Allocate(aSize, aAlignment); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}  // given back with the arena
  bool do_is_equal(const std::pmr::memory_resource& aOther) const noexcept override { return this == &aOther; }

  // Sized from the text: a node per 10 bytes and a child document per 32 cover venue messages;
  // a larger message grows the slabs.
  std::size_t FNodeCapacity;
  std::size_t FDocumentCapacity;
  std::weak_ptr<TvyrJSONArena> FSelf;
  std::string_view FText;
  std::byte* FNext;
  std::byte* FEnd;
  std::size_t FHeld = sizeof FFirstBlock;
  std::vector<TBlock> FBlocks;
  TvyrArenaPool<TvyrObjectJSON> FNodes;
  TvyrArenaPool<TvyrJSON> FDocuments;
  // Enough for a ticker or a trade; left uninitialised.
  alignas(std::max_align_t) std::byte FFirstBlock[6 * 1024];
};

// A pointer held without ownership has no control block.
template <class T>
bool IsUnowned(const std::shared_ptr<T>& aPointer) {
  return aPointer && aPointer.use_count() == 0;
}

// Positions count bytes of the UTF-8 text; every structural character is ASCII, so the result is
// the same as counting UTF-16 code units. A failed step ends the whole parse, keeping every member
// appended so far.
class TvyrJSONReader {
public:
  explicit TvyrJSONReader(std::string_view aText)
      : FText(aText), FAt(aText.data()), FEnd(aText.data() + aText.size()), FStack(Stack()), FStackBase(FStack.size()) {}
  TvyrJSONReader(const TvyrJSONReader&) = delete;
  TvyrJSONReader& operator=(const TvyrJSONReader&) = delete;
  ~TvyrJSONReader() { FStack.resize(FStackBase); }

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

  // The arena of what was read, null when nothing was.
  std::shared_ptr<TvyrJSONArena> TakeArena() { return std::move(FArena); }

private:
  // Members read so far wait here, so each document's list is allocated once at its exact size.
  // Kept per thread between reads so that a read costs no allocation for it.
  static std::vector<TvyrObjectJSON*>& Stack() {
    thread_local std::vector<TvyrObjectJSON*> stack;
    return stack;
  }

  void MoveMembers(TvyrJSON& aDocument, std::size_t aMark) {
    const std::size_t count = FStack.size() - aMark;
    if (count == 0) return;
    const auto first = FStack.begin() + static_cast<std::ptrdiff_t>(aMark);
    const auto fill = [&](TvyrObjectJSONList& aMembers) {
      aMembers.reserve(count);
      for (auto node = first, last = FStack.end(); node != last; ++node)
        aMembers.emplace_back(IvyrObjectJSONPtr(), *node);  // unowned: the arena owns it
    };
    if (aDocument.FData.get_allocator().Resource() == FArena->Resource()) {
      fill(aDocument.FData);  // a child document, empty and made in the arena
    } else {
      // The document read into takes a list in the arena only once it is filled: should filling
      // fail, it holds nothing of an arena that goes with the reader.
      TvyrObjectJSONList members(TvyrJSONListAllocator<IvyrObjectJSONPtr>(FArena->Resource()));
      fill(members);
      aDocument.FData = std::move(members);
    }
    FStack.erase(first, FStack.end());
  }

  bool ParseObjectMembers() {
    SkipWhitespace();
    if (AtEnd() || *FAt != '{') return false;
    ++FAt;
    for (;;) {  // every pass consumes input or returns
      SkipWhitespace();
      if (AtEnd()) return false;
      if (*FAt == '}') {
        ++FAt;
        return true;
      }
      std::string_view name;
      if (!ReadQuoted(name)) return false;
      SkipWhitespace();
      if (AtEnd() || *FAt != ':') return false;
      ++FAt;
      SkipWhitespace();
      if (!ParseValue(name)) return false;
      SkipWhitespace();
      if (!AtEnd() && *FAt == ',') ++FAt;  // a missing comma and a trailing one are accepted
    }
  }

  bool ParseArrayItems() {
    SkipWhitespace();
    if (AtEnd() || *FAt != '[') return false;
    ++FAt;
    for (;;) {  // every pass consumes input or returns
      SkipWhitespace();
      if (AtEnd()) return false;
      if (*FAt == ']') {
        ++FAt;
        return true;
      }
      if (!ParseValue({})) return false;
      SkipWhitespace();
      if (!AtEnd() && *FAt == ',') ++FAt;
    }
  }

  bool AtEnd() const { return FAt == FEnd; }

  // Tab, line feed, form feed, carriage return, space; "#" comments run to the next line feed.
  // Venue messages are written without whitespace, so the first test nearly always decides. Each
  // token is preceded by one call: ReadQuoted and ParseValue expect it made.
  void SkipWhitespace() {
    if (FAt != FEnd && !IsSkipped(*FAt)) return;
    const char* at = FAt;  // a local: a store through FAt per character would be kept, as chars may alias it
    while (at != FEnd) {
      if (IsWhitespace(*at)) {
        ++at;
      } else if (*at == '#') {
        const void* lineEnd = std::memchr(at, '\n', static_cast<std::size_t>(FEnd - at));
        at = lineEnd != nullptr ? static_cast<const char*>(lineEnd) : FEnd;
      } else {
        break;
      }
    }
    FAt = at;
  }

  // The text strictly between the quotes, escapes left as written. Escapes are consumed as pairs
  // ("\u" with its four characters, unchecked), so the first unescaped quote always closes.
  bool ReadQuoted(std::string_view& aText) {
    if (AtEnd() || *FAt != '"') return false;
    const char* const start = FAt + 1;
    const std::size_t size = static_cast<std::size_t>(FEnd - start);
    std::size_t pos = 0;
    for (;;) {
      pos = FindQuoteOrBackslash(start, pos, size);
      if (pos >= size) return false;
      if (start[pos] == '"') {
        aText = std::string_view(start, pos);
        FAt = start + pos + 1;
        return true;
      }
      ++pos;
      if (pos >= size) return false;
      if (start[pos] == 'u') {
        if (size - pos < 5) return false;
        pos += 5;
      } else {
        ++pos;
      }
    }
  }

  // Optional sign, digits, optional fraction, optional exponent; leading zeros are accepted.
  bool ReadNumber(std::string_view& aText) {
    const char* const start = FAt;
    const char* at = start;
    if (*at == '+' || *at == '-') ++at;
    if (!SkipDigits(at)) return false;
    if (at != FEnd && *at == '.') {
      ++at;
      if (!SkipDigits(at)) return false;
    }
    if (at != FEnd && (*at == 'e' || *at == 'E')) {
      ++at;
      if (at != FEnd && (*at == '+' || *at == '-')) ++at;
      if (!SkipDigits(at)) return false;
    }
    aText = std::string_view(start, static_cast<std::size_t>(at - start));
    FAt = at;
    return true;
  }

  bool SkipDigits(const char*& aAt) const {
    const char* const start = aAt;
    while (aAt != FEnd && IsDigit(*aAt)) ++aAt;
    return aAt != start;
  }

  // Literals are matched without regard to case and stored in lower case.
  bool ReadLiteral(std::string_view aLiteral) {
    if (static_cast<std::size_t>(FEnd - FAt) < aLiteral.size()) return false;
    for (std::size_t i = 0; i < aLiteral.size(); ++i)
      if (LowerASCII(FAt[i]) != aLiteral[i]) return false;
    FAt += aLiteral.size();
    return true;
  }

  bool ParseValue(std::string_view aName) {
    if (AtEnd()) return false;
    const char c = *FAt;
    std::string_view text;
    switch (c) {
      case '"':
        return ReadQuoted(text) && AppendRead(aName, vyrJSONString, text);
      case 'f':
      case 'F':
        return ReadLiteral("false") && AppendLiteral(aName, vyrJSONBoolean, "false");
      case 't':
      case 'T':
        return ReadLiteral("true") && AppendLiteral(aName, vyrJSONBoolean, "true");
      case 'n':
      case 'N':
        return ReadLiteral("null") && AppendLiteral(aName, vyrJSONNull, "null");
      case '[':
        return ParseChild(aName, vyrJSONList);
      case '{':
        return ParseChild(aName, vyrJSONObject);
      default:
        if (c == '+' || c == '-' || IsDigit(c)) return ReadNumber(text) && AppendRead(aName, vyrJSONNumber, text);
        return false;
    }
  }

  TvyrJSONArena& Arena() {
    if (!FArena) FArena = TvyrJSONArena::Create(FText);
    return *FArena;
  }

  TvyrObjectJSON* MakeNode(std::string_view aName, TvyrJSONtype aType) {
    return Arena().MakeNode(aName, aType, {});
  }

  // aLiteral has static storage.
  bool AppendLiteral(std::string_view aName, TvyrJSONtype aType, std::string_view aLiteral) {
    FStack.push_back(Arena().MakeNode(aName, aType, aLiteral));
    return true;
  }

  // aValue is a part of the text read: the node keeps a view of the arena's copy of it.
  bool AppendRead(std::string_view aName, TvyrJSONtype aType, std::string_view aValue) {
    TvyrJSONArena& arena = Arena();
    FStack.push_back(arena.MakeNode(aName, aType, arena.Copied(FText, aValue)));
    return true;
  }

  // The member is appended also when its inner parse fails, so a cut-off text keeps what it held.
  bool ParseChild(std::string_view aName, TvyrJSONtype aType) {
    if (FDepth >= cMaxDepth) return false;
    TvyrObjectJSON* node = MakeNode(aName, aType);
    TvyrJSON* child = FArena->MakeDocument();
    node->FJSONObject = IvyrJSONPtr(IvyrJSONPtr(), child);  // unowned: both live in the arena
    ++FDepth;
    const bool ok = aType == vyrJSONList ? ParseArray(*child) : ParseObject(*child);
    --FDepth;
    FStack.push_back(node);
    return ok;
  }

  std::string_view FText;
  const char* FAt;  // the next character to read
  const char* FEnd;
  int FDepth = 1;  // the document being read
  std::vector<TvyrObjectJSON*>& FStack;
  std::size_t FStackBase;
  std::shared_ptr<TvyrJSONArena> FArena;  // created with the first node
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

TvyrJSON::TvyrJSON(detail::TvyrJSONArena& aArena)
    : FArena(&aArena), FData(detail::TvyrJSONListAllocator<IvyrObjectJSONPtr>(aArena.Resource())) {}

TvyrJSON::~TvyrJSON() { Clear(); }

std::size_t TvyrJSON::Count() const { return FData.size(); }

IvyrObjectJSONPtr TvyrJSON::Shared(const IvyrObjectJSONPtr& aNode) const {
  if (!detail::IsUnowned(aNode)) return aNode;
  if (FArenaOwner) return IvyrObjectJSONPtr(FArenaOwner, aNode.get());  // a copy costs less than a lock
  return FArena->Share(aNode.get());
}

IvyrObjectJSONPtr TvyrJSON::Node(std::string_view aName) const {
  for (const auto& node : FData)
    if (node && node->Name() == aName) return Shared(node);
  return nullptr;
}

void TvyrJSON::SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) {
  for (auto& node : FData) {
    if (node && node->Name() == aName) {
      node = FArena ? FArena->Adopt(std::move(aNode)) : std::move(aNode);
      return;
    }
  }
}

IvyrObjectJSONPtr TvyrJSON::Item(std::size_t aIndex) const {
  return aIndex < FData.size() ? Shared(FData[aIndex]) : nullptr;
}

void TvyrJSON::SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) {
  if (aIndex < FData.size()) FData[aIndex] = FArena ? FArena->Adopt(std::move(aNode)) : std::move(aNode);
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
  if (FArenaOwner) {
    FData = TvyrObjectJSONList();  // the list may live in the arena: given back before it goes
    FArena = nullptr;
    FArenaOwner.reset();
  }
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
  if (auto arena = reader.TakeArena()) {
    FArena = arena.get();
    FArenaOwner = std::move(arena);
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

IvyrJSON& TvyrObjectJSON::Child() {
  if (!FJSONObject) {
    FJSONObject = std::make_shared<TvyrJSON>();
    if (FJSONType != vyrJSONList) FJSONType = vyrJSONObject;
  }
  return *FJSONObject;
}

IvyrJSONPtr TvyrObjectJSON::JSONObject() {
  Child();
  if (detail::IsUnowned(FJSONObject)) return FArena->Share(FJSONObject.get());
  return FJSONObject;
}

void TvyrObjectJSON::SetValue(TvyrJSONValue aValue) {
  FValue = std::move(aValue);
  FText = {};
}

void TvyrObjectJSON::SetJSONObject(IvyrJSONPtr aDocument) {
  FJSONObject = FArena ? FArena->Adopt(std::move(aDocument)) : std::move(aDocument);
}

IvyrObjectJSONPtr TvyrObjectJSON::Node(std::string_view aName) { return Child().Node(aName); }
void TvyrObjectJSON::SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) {
  Child().SetNode(aName, std::move(aNode));
}
IvyrObjectJSONPtr TvyrObjectJSON::Item(std::size_t aIndex) { return Child().Item(aIndex); }
void TvyrObjectJSON::SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) { Child().SetItem(aIndex, std::move(aNode)); }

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
  if (FText.data() != nullptr) return std::string(FText);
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
