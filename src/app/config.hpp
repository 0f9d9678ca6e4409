#pragma once

#include <string_view>

#include "app/conf.hpp"
#include "base/error.hpp"

namespace orbisk::app {

/// Overlays the first YAML document of `text` onto `conf`, key by key: `mode`, `port` and
/// `lsb_cache_seconds` take an integer (a number with a fraction is cut toward zero; the last one
/// from 0 to kMaxLsbCacheSeconds), `key`, `tls_cert`, `tls_key` and `tls_client_ca` take the
/// literal text of any scalar, `ui`, `metrics` and `network_tests` take true or false,
/// `allowed_origins` a list of origins (each "scheme://host" or "scheme://host:port", kept in
/// canonical form), `metrics_exclude` a sequence of collector names of /metrics (an unknown name
/// is an error), `listen` a sequence of IP addresses (each kept once, in canonical form; an empty
/// sequence is an error), `host_root` an absolute path; `port` must lie from 0 to 65535. A null
/// value resets its field (to 0, empty or false), other keys are ignored.
/// `tls_cert` and `tls_key` must be given together, and `tls_client_ca` only with them. A document
/// that is null as a whole resets every field; a text without documents changes nothing.
///
/// Errors: the YAML reader's syntax error ("yaml-cpp: error at line 2, column 6: ..."), or
/// "yaml: unmarshal errors:" followed by one line per value that does not fit its field or its
/// range and per repeated key, each as "\n  line N: ...". On an error `conf` is left as it was.
Error OverlayConfig(std::string_view text, Conf& conf);

}  // namespace orbisk::app
