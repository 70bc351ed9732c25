// The texts shown for the values of an enumeration, kept as a table of rows beside the enumeration.
#pragma once

#include <cstddef>

namespace vandrel {

template <class E>
struct TEnumText {
  E Value;
  const char* Text;
};

// The row's text for `value`; `missing` for a value the table lacks (one cast from a number read back
// from a file or a peer), so such a value never reads as undefined text.
template <class E, std::size_t N>
constexpr const char* EnumText(const TEnumText<E> (&rows)[N], E value, const char* missing = "") {
  for (const TEnumText<E>& row : rows)
    if (row.Value == value) return row.Text;
  return missing;
}

}  // namespace vandrel
