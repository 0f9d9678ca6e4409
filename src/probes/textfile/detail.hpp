#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probes/textfile/textfile.hpp"

namespace orbisk::probes::textfile::detail {

/// A sample value of the text format: a decimal number, or "Inf", "Infinity" (with a sign or
/// without) or "NaN" (without), in any case. Nothing for other text, hexadecimal included, and
/// for numbers out of range.
std::optional<double> ParseSampleValue(std::string_view text);

/// A number as the exporter writes "le" and "quantile" values: the shortest digits that read
/// back as the same number, with an exponent below 1e-4 and from 1e6 on ("1e+06", "0.0001",
/// "1.5e-05"); "+Inf", "-Inf", "NaN".
std::string ShortestText(double value);

/// The index of a sample of `later` whose series (suffix and labels) is also one of `earlier`'s,
/// or, without `later`, of a sample of `earlier` that repeats an earlier one of it.
std::optional<std::uint32_t> RepeatedSeries(const TextFamily& earlier, const TextFamily* later);

/// A series for messages: name{label="value",...}, values escaped as in the format.
std::string SeriesText(const TextFamily& family, const TextFamily::Sample& sample);

}  // namespace orbisk::probes::textfile::detail
