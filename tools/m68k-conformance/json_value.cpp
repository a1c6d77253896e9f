#include "json_value.h"

#include <cctype>

namespace conformance {

// Linear search in member order, so with a repeated name the first one wins. On anything but an
// object, members is empty and the result is nullptr.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Expects out in its default state: null and false only move pos_, relying on the default kind
  // and a zero number.
  bool value(JsonValue& out) {
    skip_space();
    if (pos_ >= text_.size()) return fail("unexpected end");
    char c = text_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind = JsonValue::Kind::kString;
      return string(out.text);
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number(out);
    // string_view::substr clamps at the end, so a short tail such as "tr" simply compares unequal.
    if (text_.substr(pos_, 4) == "true") {
      out.kind = JsonValue::Kind::kBool;
      out.number = 1;
      pos_ += 4;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      out.kind = JsonValue::Kind::kBool;
      pos_ += 5;
      return true;
    }
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    return fail("unexpected character");
  }

  bool finish() {
    skip_space();
    // fail always returns false, so this is true only when nothing but white space follows the
    // value.
    return pos_ == text_.size() || fail("trailing data");
  }

  std::string error;

 private:
  bool fail(const char* what) {
    error = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Skips white space, then consumes c if it comes next.
  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool expect(char c) { return take(c) || fail("unexpected character"); }

  bool object(JsonValue& out) {
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    if (take('}')) return true;
    for (;;) {
      skip_space();
      std::string key;
      // A member name must be a string, which also refuses a trailing comma such as {"a":1,}.
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a member name");
      if (!string(key) || !expect(':')) return false;
      out.members.emplace_back(std::move(key), JsonValue{});
      if (!value(out.members.back().second)) return false;
      if (take(',')) continue;
      return expect('}');
    }
  }

  bool array(JsonValue& out) {
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    // [] is accepted at once. A trailing comma as in [1,] reaches value() at ']' and fails there.
    if (take(']')) return true;
    for (;;) {
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
      if (take(',')) continue;
      return expect(']');
    }
  }

  bool string(std::string& out) {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= text_.size()) break;
        char e = text_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u':
            // Names only; keep the escape as text.
            out += "\\u";
            break;
          default: out += e; break;
        }
      } else {
        out += c;
      }
    }
    return fail("unterminated string");
  }

  bool number(JsonValue& out) {
    out.kind = JsonValue::Kind::kNumber;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
      return fail("bad number");
    int64_t v = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      // A value that has reached 922337203685477580 before its last digit is refused, so the
      // largest magnitude read is 9223372036854775799.
      if (v > (INT64_MAX - 9) / 10) return fail("number too large");
      v = v * 10 + (text_[pos_++] - '0');
    }
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      return fail("fractions are not used by the case files");
    out.number = negative ? -v : v;
    return true;
  }

  // The parser only views the text: the string handed to parse_json must outlive it, which holds
  // because the parser lives only inside that call.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// On failure, out may hold a partly built tree.
bool parse_json(std::string_view text, JsonValue& out, std::string& error) {
  Parser parser(text);
  if (parser.value(out) && parser.finish()) return true;
  error = parser.error;
  return false;
}

}  // namespace conformance
