// A property list in libplist's binary form, as another writer (the phone)
// leaves it.
#pragma once
#include <plist/plist.h>

#include <cstdlib>
#include <string>

namespace qvtest {

// The binary form of `root`, which it frees; empty when libplist made none.
inline std::string binary_plist(plist_t root) {
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  plist_free(root);
  std::string out(bin ? bin : "", bin ? len : 0);
  free(bin);
  return out;
}

}  // namespace qvtest
