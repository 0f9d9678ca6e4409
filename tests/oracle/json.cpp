/*
 * Parses a JSON text by recursive descent in one forward pass, building a tree of nodes and
 * reporting failure as an empty result. Value looks at one character and hands over to the routine
 * for that kind, while arrays and objects call Value again for their members. The routines share
 * one cursor, pos_, and each leaves it just past what it consumed when it succeeds. After a
 * failure the cursor and the half-filled node mean nothing, so a false return goes straight up and
 * the tree is dropped.
 */
#include "oracle/json.hpp"

#include "oracle/utf8.hpp"

namespace orbisk::oracle {
namespace {

class Reader {
 public:
  Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<JsonNode> Document() {
    JsonNode node;
    if (!Value(node, 0)) return std::nullopt;
    SkipSpace();
    // Anything but whitespace after the value fails the parse, so "1 2" is rejected.
    if (pos_ != text_.size()) return std::nullopt;
    return node;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Needs a character at pos_, so callers test AtEnd first.
  char Peek() const { return text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // substr shortens the piece near the end of the text, so a cut-off word such as "tru" compares
    // unequal instead of being read past the end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(JsonNode& node, int depth) {
    // The outermost value has depth 0. With a limit of 1, "[[1]]" fails, since the number inside
    // sits at depth 2.
    if (depth > max_depth_) return false;
    SkipSpace();
    if (AtEnd()) return false;
    switch (Peek()) {
      case 'n':
        node.kind = JsonNode::Kind::kNull;
        return Literal("null");
      case 't':
        node.kind = JsonNode::Kind::kBool;
        node.boolean = true;
        return Literal("true");
      case 'f':
        node.kind = JsonNode::Kind::kBool;
        return Literal("false");
      case '"':
        node.kind = JsonNode::Kind::kString;
        return String(node.text);
      case '[':
        node.kind = JsonNode::Kind::kArray;
        return Array(node, depth);
      case '{':
        node.kind = JsonNode::Kind::kObject;
        return Object(node, depth);
      // A character that starts no JSON value also lands here and fails at Number's first digit
      // check.
      default:
        node.kind = JsonNode::Kind::kNumber;
        return Number(node.text);
    }
  }

  bool Array(JsonNode& node, int depth) {
    ++pos_;
    SkipSpace();
    // An empty array is accepted only here. After a comma the loop demands a value, so "[1,]"
    // fails.
    if (!AtEnd() && Peek() == ']') return ++pos_, true;
    while (true) {
      // The item is parsed in place. The nested call grows only the new node's own vectors, so the
      // reference stays valid.
      if (!Value(node.items.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (AtEnd()) return false;
      if (Peek() == ']') return ++pos_, true;
      if (Peek() != ',') return false;
      ++pos_;
    }
  }

  bool Object(JsonNode& node, int depth) {
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == '}') return ++pos_, true;
    while (true) {
      SkipSpace();
      // Names and values are appended in step, so names[i] belongs to items[i]. A repeated name is
      // kept as another entry.
      if (AtEnd() || Peek() != '"' || !String(node.names.emplace_back())) return false;
      SkipSpace();
      if (AtEnd() || Peek() != ':') return false;
      ++pos_;
      if (!Value(node.items.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (AtEnd()) return false;
      if (Peek() == '}') return ++pos_, true;
      if (Peek() != ',') return false;
      ++pos_;
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Number(std::string& out) {
    const std::size_t start = pos_;
    if (!AtEnd() && Peek() == '-') ++pos_;
    if (AtEnd() || !Digit(Peek())) return false;
    // A leading zero ends the integer part. In "01" the number stops after "0", and the caller
    // then fails on the "1" left over.
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (!AtEnd() && Digit(Peek())) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (AtEnd() || !Digit(Peek())) return false;
      while (!AtEnd() && Digit(Peek())) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd() || !Digit(Peek())) return false;
      while (!AtEnd() && Digit(Peek())) ++pos_;
    }
    // The spelling is kept without conversion, so "1e999" neither overflows nor loses digits.
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  std::optional<unsigned> Hex4() {
    // pos_ never exceeds the size here, so the unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      if (AtEnd()) return false;
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') return ++pos_, true;
      if (c < 0x20) return false;
      if (c != '\\') {
        // A stretch of characters that stand for themselves, copied at once.
        std::size_t end = pos_;
        while (end < text_.size()) {
          const auto b = static_cast<unsigned char>(text_[end]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          if (b < 0x80) {
            ++end;
            continue;
          }
          const std::size_t n = WellFormedUtf8Length({text_.data() + end, text_.size() - end});
          if (n == 0) return false;
          end += n;
        }
        out.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      ++pos_;
      if (AtEnd()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto hi = Hex4();
          if (!hi) return false;
          unsigned cp = *hi;
          // A low surrogate is valid only after a high one, which the next branch consumes
          // together with it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!Literal("\\u")) return false;
            auto lo = Hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  int max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonNode> ParseJson(std::string_view text, int max_depth) {
  return Reader(text, max_depth).Document();
}

}  // namespace orbisk::oracle
