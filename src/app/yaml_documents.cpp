#include "app/yaml_documents.hpp"

#include <yaml-cpp/eventhandler.h>

#include <optional>
#include <set>
#include <sstream>
#include <tuple>

namespace orbisk::app {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the scalar marked at `mark` begins: past the tag and the anchor written before it, and
// the blanks and comments after them. The mark of a scalar points at its first property, counted
// without the byte order mark that may open the text.
std::size_t ScalarStart(std::string_view text, const YAML::Mark& mark) {
  std::size_t i = static_cast<std::size_t>(mark.pos) + (text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  while (i < text.size() && (text[i] == '!' || text[i] == '&')) {
    while (i < text.size() && !IsBlank(text[i])) ++i;
    for (;;) {
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i >= text.size() || text[i] != '#') break;
      while (i < text.size() && text[i] != '\n') ++i;
    }
  }
  return i;
}

// yaml-cpp reads a quoted scalar whose closing quote never comes up to the end of the text and
// reports nothing. Finds such a scalar by scanning from its opening quote.
class QuoteCheck {
 public:
  explicit QuoteCheck(std::string_view text) : text_(text) {}

  std::optional<YAML::Mark> Unterminated(const YAML::Node& node) {
    if (node.IsScalar()) {
      if (node.Tag() != "?" && !Closed(node.Mark())) return node.Mark();
      return std::nullopt;
    }
    if (!node.IsMap() && !node.IsSequence()) return std::nullopt;
    // Aliases share nodes, and an alias may even point into its own anchor: walk each
    // collection once.
    auto id = std::make_tuple(node.Mark().pos, static_cast<int>(node.Type()), node.size());
    if (!seen_.insert(id).second) return std::nullopt;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (node.IsMap()) {
        YAML::Node key = it->first;
        YAML::Node value = it->second;
        if (auto mark = Unterminated(key)) return mark;
        if (auto mark = Unterminated(value)) return mark;
      } else {
        YAML::Node item = *it;
        if (auto mark = Unterminated(item)) return mark;
      }
    }
    return std::nullopt;
  }

 private:
  bool Closed(const YAML::Mark& mark) const {
    if (mark.pos < 0) return true;
    std::size_t i = ScalarStart(text_, mark);
    if (i >= text_.size()) return true;
    const char quote = text_[i];
    if (quote != '"' && quote != '\'') return true;  // a block scalar
    for (++i; i < text_.size(); ++i) {
      char c = text_[i];
      if (quote == '"' && c == '\\') {
        ++i;  // the escaped character
      } else if (c == quote) {
        if (quote == '\'' && i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;  // '' is a quote inside single quotes
        } else {
          return true;
        }
      }
    }
    return false;
  }

  std::string_view text_;
  std::set<std::tuple<int, int, std::size_t>> seen_;
};

Error SyntaxError(const YAML::Mark& mark, const std::string& message) {
  return Error::New(YAML::ParserException(mark, message).what());
}

// yaml-cpp 0.7 does not consume a ',' where a document should begin ("," or "[a], b"): it
// reports an empty document and starts the next one at the same place, without end, while
// LoadAll collects documents until memory runs out. This pass over the events notices a
// document that starts where the previous one started.
class DocumentStarts : public YAML::EventHandler {
 public:
  std::optional<YAML::Mark> stuck;

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (previous_ && previous_->pos == mark.pos) stuck = mark;
    previous_ = mark;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  std::optional<YAML::Mark> previous_;
};

// A syntax error comes out as the reader's ParserException, a stream without end as an error.
Error CheckDocumentsAdvance(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentStarts starts;
  while (parser.HandleNextDocument(starts)) {
    if (!starts.stuck) continue;
    std::size_t pos = static_cast<std::size_t>(starts.stuck->pos);
    bool comma = pos < text.size() && text[pos] == ',';
    return SyntaxError(*starts.stuck, comma ? "illegal flow entry" : YAML::ErrorMsg::UNKNOWN_TOKEN);
  }
  return {};
}

}  // namespace

bool IsPlainScalar(std::string_view text, const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  if (node.Tag() == "?") return true;  // yaml-cpp's mark of an untagged plain scalar
  if (node.Mark().pos < 0) return false;
  const std::size_t i = ScalarStart(text, node.Mark());
  return i < text.size() && std::string_view("\"'|>").find(text[i]) == std::string_view::npos;
}

Result<std::vector<YAML::Node>> LoadDocuments(std::string_view text) {
  const std::string whole(text);
  std::vector<YAML::Node> documents;
  try {
    if (Error err = CheckDocumentsAdvance(whole)) return {{}, err};
    documents = YAML::LoadAll(whole);
  } catch (const YAML::Exception& e) {
    return {{}, Error::New(e.what())};
  }
  QuoteCheck quotes(text);
  for (const YAML::Node& document : documents) {
    if (auto mark = quotes.Unterminated(document)) {
      return {{}, SyntaxError(*mark, YAML::ErrorMsg::EOF_IN_SCALAR)};
    }
  }
  return {std::move(documents), {}};
}

}  // namespace orbisk::app
