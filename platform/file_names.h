// Names within a path, taken from its text alone: nothing here touches the
// file system.
#pragma once

#include <string>

namespace file_names {

// The last component of a path: what follows its last "/", or the whole path
// when it has none ("" for a path that ends in "/").
inline std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace file_names
