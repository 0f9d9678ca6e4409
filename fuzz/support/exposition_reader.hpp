#pragma once

// A strict reader of the metrics text exposition format (version 0.0.4), written apart from the
// encoder so that the two check each other. It accepts what the encoder may write and nothing
// looser: "# HELP" then "# TYPE" (counter or gauge) opening each family, once per name; series
// lines of that family only, named exactly after it; label values in double quotes with the
// escapes \\, \" and \n only; valid UTF-8 throughout; every line ended by "\n".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbisk::fuzz {

struct ExpositionSeries {
  std::vector<std::pair<std::string, std::string>> labels;  // names and decoded values, in order
  std::string value;                                        // the value as written
};

struct ExpositionFamily {
  std::string name, help, type;  // help decoded
  std::vector<ExpositionSeries> series;
};

/// The families of the whole text in order, or nothing when the text breaks a rule above.
std::optional<std::vector<ExpositionFamily>> ParseExposition(std::string_view text);

/// The value of a sample as a double, or nothing when the text is not one of the forms the
/// format's readers take: a decimal number with optional sign, fraction and exponent, "+Inf",
/// "-Inf" or "NaN".
std::optional<double> ParseSampleValue(std::string_view text);

}  // namespace orbisk::fuzz
