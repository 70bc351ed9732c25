// Registration of the typed storage classes with the stream readers, and what the typed lists share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "storage/StorageDataLists.h"

namespace vandrel {

// Makes every typed item, key item, transaction list and group class known to the stream readers, so
// streams of any typed list read back. Idempotent; the typed lists call it when they are created.
void RegisterTypedStorageClasses();

// A name given as a template argument.
template <size_t N>
struct TLiteralName {
  char Text[N];
  // Implicit, so that a string literal can be the argument.
  constexpr TLiteralName(const char (&text)[N]) { std::copy_n(text, N, Text); }
};

// The transaction entry that stands for a definition item by its name. Transactions are streamed under
// `KeyClass`, the name under `KeyProperty`: keep both as they are.
template <class TItem, TLiteralName KeyClass, TLiteralName KeyProperty>
class TNamedKeyItem final : public TStorageKeyItem {
  VANDREL_PERSISTENT(TNamedKeyItem)
 public:
  using TKeyedItem = TItem;
  std::string Name;
  void TakeKey() override {
    if (auto* item = dynamic_cast<TItem*>(Item)) Name = item->GetName();
  }
};

template <class TItem, TLiteralName KeyClass, TLiteralName KeyProperty>
const TClassInfo& TNamedKeyItem<TItem, KeyClass, KeyProperty>::StaticClass() {
  static const TClassInfo info = TClassBuilder<TNamedKeyItem>(KeyClass.Text, TStorageKeyItem::StaticClass())
                                     .String(KeyProperty.Text, &TNamedKeyItem::Name)
                                     .Build();
  return info;
}

// A list of definitions (search types, categories, engines) keyed by the name in `NameField`.
template <class TKey, class TTransaction, std::string TKey::TKeyedItem::*NameField>
class TNamedStorageList : public TVersionStorageDataList {
  using TItem = typename TKey::TKeyedItem;

 public:
  TNamedStorageList()
      : TVersionStorageDataList((RegisterTypedStorageClasses(), TTransaction::StaticClass()), nullptr,
                                TKey::StaticClass(), TItem::StaticClass()) {}

  // Makes the classes this list streams known to the readers.
  static void RegisterClasses() {
    for (const TClassInfo* c : {&TItem::StaticClass(), &TKey::StaticClass(), &TTransaction::StaticClass()})
      RegisterClass(*c);
  }

  // The first item of that name (letter case counts), or null.
  TItem* FindByName(const std::string& name) const override {
    for (size_t i = 0; i < Count(); ++i) {
      auto* item = static_cast<TItem*>(Item(i));
      if (item->*NameField == name) return item;
    }
    return nullptr;
  }
};

// A list of records keyed by their numbers (searches, results), whose views are of class TView.
template <class TItem, class TView, class TTransaction>
class TNumberedStorageList : public TStorageDataList {
 public:
  TNumberedStorageList()
      : TStorageDataList(
            (RegisterTypedStorageClasses(), TTransaction::StaticClass()),
            [](TStorageDataList& list, const std::string& name) -> std::unique_ptr<TStorageDataListView> {
              return std::make_unique<TView>(list, name);
            },
            TDefaultKeyItem::StaticClass(), TItem::StaticClass()) {}

  // Makes the classes this list streams known to the readers (its key class always is).
  static void RegisterClasses() {
    RegisterClass(TItem::StaticClass());
    RegisterClass(TTransaction::StaticClass());
  }

  // The item whose Index (its number) is `key`, or null.
  TItem* ItemByKey(int32_t key) const {
    for (size_t i = 0; i < Count(); ++i)
      if (Item(i)->Index() == key) return static_cast<TItem*>(Item(i));
    return nullptr;
  }
};

}  // namespace vandrel
