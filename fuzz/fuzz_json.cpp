// Reading never fails loudly on any bytes, and the text of any parse reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vyrJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
  vyr::TvyrJSON doc;
  doc.Read(input);
  const std::string text = doc.Text();
  vyr::TvyrJSON again;
  again.Read(text);
  if (again.Text() != text) __builtin_trap();
  for (std::size_t i = 0; i < doc.Count(); ++i) (void)doc.Item(i)->ValueText();  // lookups walk what was built
  return 0;
}
