// Turns the summaries of loaded definitions into the catalogue's stored items.
#pragma once

#include <string>

#include "search/DefinitionReaders.h"
#include "storage/CategoryStorage.h"
#include "storage/EngineStorage.h"
#include "storage/SearchTypeStorage.h"

namespace vandrel {

// The script numbers alignments left, center, right; the stored layout left, right, center.
TAlignment StoredAlignment(uint8_t scriptAlignment);

// The stored column layout of an output field as its definition declares it (a definition summary's
// field or a compiled one: their sort-column and graphical-display settings are named differently).
template <class TField>
TStorageLayoutItem DeclaredLayout(const TField& field, bool sortColumn, bool graphicalDisplay) {
  TStorageLayoutItem layout;
  layout.Alignment = StoredAlignment(field.Alignment);
  layout.Width = field.Width;
  layout.Sort = sortColumn;
  layout.SortDirection = field.SortDescending ? TStorageLayoutSortDirection::sdDescending
                                              : TStorageLayoutSortDirection::sdAscending;
  layout.Flags =
      static_cast<uint8_t>((graphicalDisplay ? lfGraphicalDisplay : 0) | (field.Summary ? lfSummary : 0) |
                           (field.Hidden ? lfHidden : 0) | (field.Internal ? lfInternal : 0));
  return layout;
}

// The user's own column layout (OutputFieldLayout) is left alone.
void ConvertSearchType(TSearchTypeStorageItem& dest, const TSearchTypeSummary& source);
// Leaves the user's limits (ResultsPerEngine, TotalResults) alone; only the defaults come from the file.
void ConvertCategory(TCategoryStorageItem& dest, const TCategorySummary& source);
// Leaves the user's Enabled, UserName and Password alone. `searchType` is the one its category serves.
void ConvertEngine(TEngineStorageItem& dest, const TEngineSummary& source, const std::string& searchType);

}  // namespace vandrel
