// A registry hive in memory: keys, each with its values, as registry.reg
// describes them (registry_file.h reads the file into one).
//
// Every key is stored once, as its name under its parent's entry, so that the
// memory a hive takes grows with the text it was read from, however deep its
// keys: a key path of a million components costs a million small entries, not
// the square of its length.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/types.h"

namespace keslet::posix {

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A key path or value name in the form lookups compare: upper case (ASCII,
// Latin-1, Greek and Cyrillic letters), and for paths the components joined
// by single backslashes, empty components dropped. The hive's root is "".
std::u16string FoldRegistryName(std::u16string_view name);
std::u16string FoldRegistryPath(std::u16string_view path);

class RegistryHive {
 public:
  // Keys are numbered as they are added; the root is 0.
  using KeyIndex = size_t;
  static constexpr KeyIndex kRoot = 0;

  // `path` and `name` are folded.
  bool HasKey(std::u16string_view path) const;
  const RegistryValue* FindValue(std::u16string_view path, std::u16string_view name) const;

  // Adds the key and every key above it, and gives its index.
  KeyIndex AddKey(std::u16string_view path);
  // A later value of the same name replaces the earlier one, as an import does.
  void SetValue(KeyIndex key, std::u16string name, RegistryValue value);

 private:
  // A key as its parent's entry; looked up through SubkeyName, which points
  // into the path being resolved instead of copying it.
  struct Subkey {
    KeyIndex parent;
    std::u16string name;
  };
  struct SubkeyName {
    KeyIndex parent;
    std::u16string_view name;
  };
  struct SubkeyHash {
    using is_transparent = void;
    size_t operator()(const SubkeyName& key) const noexcept;
    size_t operator()(const Subkey& key) const noexcept { return (*this)(SubkeyName{key.parent, key.name}); }
  };
  struct SubkeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.parent == b.parent && std::u16string_view(a.name) == std::u16string_view(b.name);
    }
  };
  using Values = std::map<std::u16string, RegistryValue, std::less<>>;

  static constexpr KeyIndex kNoKey = static_cast<KeyIndex>(-1);
  // The key at `path`, or kNoKey.
  KeyIndex FindKey(std::u16string_view path) const;

  KeyIndex m_keyCount = 1;
  std::unordered_map<Subkey, KeyIndex, SubkeyHash, SubkeyEqual> m_subkeys;
  std::unordered_map<KeyIndex, Values> m_values;
};

}  // namespace keslet::posix
