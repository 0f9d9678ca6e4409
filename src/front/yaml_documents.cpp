#include "front/yaml_documents.hpp"

#include <yaml-cpp/eventhandler.h>

#include <optional>
#include <set>
#include <sstream>
#include <tuple>

namespace orbisk::front {
namespace {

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
    std::size_t i = static_cast<std::size_t>(mark.pos);
    // Step over a tag or an anchor in front of the scalar.
    while (i < text_.size() && (text_[i] == '!' || text_[i] == '&')) {
      while (i < text_.size() && !IsBlank(text_[i])) ++i;
      while (i < text_.size() && IsBlank(text_[i])) ++i;
    }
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

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

}  // namespace orbisk::front
