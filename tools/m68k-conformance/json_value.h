// A small JSON reader for the conformance case files: numbers, strings,
// arrays and objects, nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace conformance {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member called name, or nullptr.
  const JsonValue* find(std::string_view name) const;
};

// Parses text; false with an error text when it is not well-formed.
bool parse_json(std::string_view text, JsonValue& out, std::string& error);

}  // namespace conformance
