#pragma once
// The JSON document every venue message, REST answer and request body goes through. It is lenient
// and keeps text: parsing never fails loudly (a fault leaves the members read before it), scalars
// keep the exact text they were read from (numbers unconverted, escapes undecoded), members keep
// insertion order and duplicate names are allowed. Documents and nodes are shared-owned: a
// reference a caller holds stays valid after its owner clears or drops it. The nodes Read makes
// share one block of memory and one owner per message, so a node kept after its document is gone
// keeps that message's memory until it goes too. They hold each other without ownership, also when
// a node of a message is stored into that message; a document of the caller's own, holding a node
// of a message and stored into that same message, would keep the message alive for good.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Ordinals are fixed.
enum class TvyrJSONtype : std::uint8_t {
  vyrJSONUndefined = 0,  // writes nothing
  vyrJSONObject = 1,
  vyrJSONList = 2,
  vyrJSONString = 3,
  vyrJSONNumber = 4,
  vyrJSONBoolean = 5,
  vyrJSONNull = 6,
};

using TvyrJSONValue = std::variant<std::string, std::int32_t, std::int64_t, double>;

// Text unchanged, integers in decimal, doubles by FormatJSONDouble.
std::string JSONValueToText(const TvyrJSONValue& aValue);
// 15 significant digits: fixed notation when the integer part fits in 15 digits and the magnitude is
// at least 0.00001, else scientific with an upper-case E ("1E-6", "1.5E20"). Always "." as the
// decimal separator. NaN and infinities have no JSON form and are written as null.
std::string FormatJSONDouble(double aValue);
// Escapes per UTF-16 code unit of the decoded text: \b \t \n \f \r, \" \/ \\, \uXXXX (upper case)
// for other controls and everything from U+0080 (two escapes, a surrogate pair, above U+FFFF).
std::string EscapeJSONString(std::string_view aText);

class IvyrJSON;
class IvyrObjectJSON;
using IvyrJSONPtr = std::shared_ptr<IvyrJSON>;
using IvyrObjectJSONPtr = std::shared_ptr<IvyrObjectJSON>;

// A document: an ordered list of named members, or of array items.
class IvyrJSON {
public:
  virtual ~IvyrJSON() = default;

  virtual std::size_t Count() const = 0;
  // First member with exactly this name, or null.
  virtual IvyrObjectJSONPtr Node(std::string_view aName) const = 0;
  // Replaces the first member with this name; never appends.
  virtual void SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) = 0;
  // The member at aIndex, or null at or beyond Count.
  virtual IvyrObjectJSONPtr Item(std::size_t aIndex) const = 0;
  virtual void SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) = 0;
  // Written as an array (square brackets, no names) instead of an object.
  virtual bool IsArray() const = 0;
  virtual void SetIsArray(bool aIsArray) = 0;

  // Each Add updates the stored value of an existing member with that name instead of adding one.
  // A text beginning with "{" or "[" is embedded unquoted, as prepared JSON.
  virtual IvyrObjectJSONPtr AddPair(std::string_view aName, std::string_view aValue) = 0;
  virtual IvyrObjectJSONPtr AddPair(std::string_view aName, std::int32_t aValue) = 0;
  virtual IvyrObjectJSONPtr AddPair(std::string_view aName, std::int64_t aValue) = 0;
  virtual IvyrObjectJSONPtr AddPair(std::string_view aName, double aValue) = 0;
  virtual IvyrObjectJSONPtr AddPair(std::string_view aName, bool aValue) = 0;
  // A literal would otherwise pick the bool overload.
  IvyrObjectJSONPtr AddPair(std::string_view aName, const char* aValue) {
    return AddPair(aName, std::string_view(aValue));
  }
  // The child document is read from aJSON (empty text gives an empty child).
  virtual IvyrObjectJSONPtr AddObject(std::string_view aName, std::string_view aJSON) = 0;
  virtual IvyrObjectJSONPtr AddArray(std::string_view aName, std::string_view aJSON) = 0;

  virtual void Clear() = 0;
  // Clears, then parses aText; never throws, never reports a fault.
  virtual void Read(std::string_view aText) = 0;
  // The document written compactly, with no whitespace.
  virtual std::string Text() const = 0;
};

// A member: a name, a kind, a scalar value and, for objects and lists, a child document.
class IvyrObjectJSON {
public:
  virtual ~IvyrObjectJSON() = default;

  // The child document, created on first request; creating it makes the kind vyrJSONObject
  // unless it is vyrJSONList.
  virtual IvyrJSONPtr JSONObject() = 0;
  virtual TvyrJSONtype JSONType() const = 0;
  virtual void SetJSONObject(IvyrJSONPtr aDocument) = 0;
  // Changes the kind only.
  virtual void SetJSONType(TvyrJSONtype aType) = 0;
  // The same operations on the child document (created first when absent).
  virtual IvyrObjectJSONPtr Node(std::string_view aName) = 0;
  virtual void SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) = 0;
  virtual IvyrObjectJSONPtr Item(std::size_t aIndex) = 0;
  virtual void SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) = 0;
  // Objects: the child's text; lists: the child marked as array, then its text; else the stored value.
  virtual TvyrJSONValue Value() const = 0;
  // Replaces the stored value; kind and quoting are unchanged.
  virtual void SetValue(TvyrJSONValue aValue) = 0;
  // 0 without a child (none is created), else the child's Count.
  virtual std::size_t Count() const = 0;
  virtual const std::string& Name() const = 0;
  virtual void SetName(std::string aName) = 0;
  // Drops the child document; the kind is unchanged.
  virtual void Clear() = 0;
  // A string value is wrapped in double quotes when written (true on creation).
  virtual bool Quoted() const = 0;
  virtual void SetQuoted(bool aQuoted) = 0;

  // Value() as text: what venue code reads from a looked-up member.
  std::string ValueText() const { return JSONValueToText(Value()); }
};

namespace detail {
class TvyrJSONReader;
class TvyrJSONArena;

// Allocates from a memory resource when given one, else from the heap. The member lists of
// documents built by Read live in the message's arena; any later growth moves them to the heap.
template <class T>
class TvyrJSONListAllocator {
public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  TvyrJSONListAllocator() noexcept = default;
  explicit TvyrJSONListAllocator(std::pmr::memory_resource* aResource) noexcept : FResource(aResource) {}
  template <class U>
  TvyrJSONListAllocator(const TvyrJSONListAllocator<U>& aOther) noexcept : FResource(aOther.Resource()) {}  // implicit: rebinding
  T* allocate(std::size_t aCount) {
    return FResource ? static_cast<T*>(FResource->allocate(aCount * sizeof(T), alignof(T)))
                     : std::allocator<T>().allocate(aCount);
  }
  void deallocate(T* aBlock, std::size_t aCount) noexcept {
    if (FResource) FResource->deallocate(aBlock, aCount * sizeof(T), alignof(T));
    else std::allocator<T>().deallocate(aBlock, aCount);
  }
  std::pmr::memory_resource* Resource() const noexcept { return FResource; }
  template <class U>
  bool operator==(const TvyrJSONListAllocator<U>& aOther) const noexcept {
    return FResource == aOther.Resource();
  }

private:
  std::pmr::memory_resource* FResource = nullptr;
};
}  // namespace detail

// The members of a document, in insertion order.
using TvyrObjectJSONList = std::vector<IvyrObjectJSONPtr, detail::TvyrJSONListAllocator<IvyrObjectJSONPtr>>;

class TvyrJSON : public IvyrJSON {
public:
  TvyrJSON() = default;
  // A child document the reader makes inside aArena, its member list there too.
  explicit TvyrJSON(detail::TvyrJSONArena& aArena);
  TvyrJSON(const TvyrJSON&) = delete;
  TvyrJSON& operator=(const TvyrJSON&) = delete;
  ~TvyrJSON() override;

  std::size_t Count() const override;
  IvyrObjectJSONPtr Node(std::string_view aName) const override;
  void SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) override;
  IvyrObjectJSONPtr Item(std::size_t aIndex) const override;
  void SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) override;
  bool IsArray() const override;
  void SetIsArray(bool aIsArray) override;

  using IvyrJSON::AddPair;
  IvyrObjectJSONPtr AddPair(std::string_view aName, std::string_view aValue) override;
  IvyrObjectJSONPtr AddPair(std::string_view aName, std::int32_t aValue) override;
  IvyrObjectJSONPtr AddPair(std::string_view aName, std::int64_t aValue) override;
  IvyrObjectJSONPtr AddPair(std::string_view aName, double aValue) override;
  IvyrObjectJSONPtr AddPair(std::string_view aName, bool aValue) override;
  // A null member.
  IvyrObjectJSONPtr AddPair(std::string_view aName);
  IvyrObjectJSONPtr AddObject(std::string_view aName, std::string_view aJSON) override;
  IvyrObjectJSONPtr AddArray(std::string_view aName, std::string_view aJSON) override;

  void Clear() override;
  void Read(std::string_view aText) override;
  std::string Text() const override;

  // When set, names and string values are escaped as they are added (EscapeJSONString); an
  // escaped value is always quoted, since it is text and never prepared JSON.
  bool EscapeStrings() const { return FEscapeStrings; }
  void SetEscapeStrings(bool aEscape) { FEscapeStrings = aEscape; }

  // Every Add goes through here. For vyrJSONObject and vyrJSONList, aValue is the JSON text the
  // child document is read from.
  virtual IvyrObjectJSONPtr AddValue(std::string_view aName, TvyrJSONValue aValue, TvyrJSONtype aType);
  // One member as written inside this document; bare leaves out the name.
  virtual std::string GetNodeText(const IvyrObjectJSON& aNode, bool aBare) const;

private:
  friend class detail::TvyrJSONReader;
  void AppendNodeText(std::string& aOut, const IvyrObjectJSON& aNode, bool aBare) const;
  // Member lists of documents made by the reader live in its arena until they first grow.
  void MoveMembersToHeap();
  // Members made by Read are held without ownership (the arena owns them); what is handed out
  // shares the arena's ownership instead.
  IvyrObjectJSONPtr Shared(const IvyrObjectJSONPtr& aNode) const;

  // The arena of the last Read into this document; declared before FData, whose list it may hold.
  std::shared_ptr<detail::TvyrJSONArena> FArenaOwner;
  // The arena this document's unowned members live in: FArenaOwner's, or for a document the reader
  // made, the one it lives in.
  detail::TvyrJSONArena* FArena = nullptr;
  bool FIsArray = false;
  TvyrObjectJSONList FData;
  bool FEscapeStrings = false;
};

class TvyrObjectJSON : public IvyrObjectJSON {
public:
  TvyrObjectJSON() noexcept {}  // user-provided, so a value-initialised node is not zero-filled first
  // A node the reader makes inside aArena; aText is a scalar's text, kept in the arena.
  TvyrObjectJSON(detail::TvyrJSONArena& aArena, std::string_view aName, TvyrJSONtype aType, std::string_view aText)
      : FName(aName), FText(aText), FArena(&aArena), FJSONType(aType) {}
  TvyrObjectJSON(std::string aName, TvyrJSONtype aType, TvyrJSONValue aValue)
      : FValue(std::move(aValue)), FName(std::move(aName)), FJSONType(aType) {}
  TvyrObjectJSON(const TvyrObjectJSON&) = delete;
  TvyrObjectJSON& operator=(const TvyrObjectJSON&) = delete;

  IvyrJSONPtr JSONObject() override;
  TvyrJSONtype JSONType() const override { return FJSONType; }
  void SetJSONObject(IvyrJSONPtr aDocument) override;
  void SetJSONType(TvyrJSONtype aType) override { FJSONType = aType; }
  IvyrObjectJSONPtr Node(std::string_view aName) override;
  void SetNode(std::string_view aName, IvyrObjectJSONPtr aNode) override;
  IvyrObjectJSONPtr Item(std::size_t aIndex) override;
  void SetItem(std::size_t aIndex, IvyrObjectJSONPtr aNode) override;
  TvyrJSONValue Value() const override;
  void SetValue(TvyrJSONValue aValue) override;
  std::size_t Count() const override;
  const std::string& Name() const override { return FName; }
  void SetName(std::string aName) override { FName = std::move(aName); }
  void Clear() override { FJSONObject.reset(); }
  bool Quoted() const override { return FQuoted; }
  void SetQuoted(bool aQuoted) override { FQuoted = aQuoted; }

private:
  friend class detail::TvyrJSONReader;
  // The child document, created first when absent, without taking a reference to it.
  IvyrJSON& Child();

  TvyrJSONValue FValue;
  std::string FName;
  std::string_view FText;  // the value as read, in the arena; stands for FValue until SetValue
  IvyrJSONPtr FJSONObject;  // held without ownership when the reader made it (see FArena)
  detail::TvyrJSONArena* FArena = nullptr;  // the arena a node made by Read lives in
  TvyrJSONtype FJSONType = TvyrJSONtype::vyrJSONUndefined;
  bool FQuoted = true;
};

// A document kept alive by a process-wide holder list until FreeJSONDocument, for code that hands
// a document around without a natural owner.
IvyrJSONPtr CreateJSONDocument();
// Drops the holder's reference; the document goes when the last caller reference goes. A document
// not created by CreateJSONDocument is left to its own references.
void FreeJSONDocument(const IvyrJSONPtr& aDocument);

}  // namespace vyr
VYR_PUBLIC_END
