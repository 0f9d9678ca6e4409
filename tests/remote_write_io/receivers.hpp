#pragma once

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::testing {

inline constexpr char kPrometheus[] = "/usr/bin/prometheus";

inline std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

/// A Prometheus with its remote write receiver on a loopback port of this test, storing below
/// `tree`; it can be stopped and started again on the same port and storage.
class PrometheusReceiver {
 public:
  /// Started at once unless `start` is false (Start then starts it).
  explicit PrometheusReceiver(const TempTree& tree, std::string web_config = "", bool start = true)
      : tree_(tree), web_config_(std::move(web_config)) {
    EXPECT_EQ(::access(kPrometheus, X_OK), 0) << "scripts/install-deps installs prometheus";
    port_ = e2e::FreePort();
    if (start) Start();
  }

  int port() const { return port_; }
  std::string Stderr() const { return process_ ? process_->Stderr() : ""; }
  std::string WriteUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/write";
  }

  void Start() {
    const std::string config = tree_.Write("prometheus.yml", "global:\n  scrape_interval: 1m\n");
    std::vector<std::string> args = {"--config.file=" + config,
                                     "--storage.tsdb.path=" + tree_.path("data"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                     "--web.enable-remote-write-receiver", "--log.level=warn"};
    if (!web_config_.empty()) args.push_back("--web.config.file=" + web_config_);
    process_ = e2e::Agent::Start(args, port_, {}, e2e::Launch::Binary(kPrometheus));
  }

  /// Ends it as its service manager would (SIGTERM: what it took is kept), bounded.
  void Stop() {
    process_->Signal(SIGTERM);
    EXPECT_TRUE(process_->WaitExit(Scaled(std::chrono::seconds(20))).has_value());
    process_.reset();
  }

  /// The values of an instant query, in the order of the answer (plain HTTP only).
  std::vector<double> Query(const std::string& query) const {
    e2e::HttpResponse res = e2e::Get(port_, "/api/v1/query?query=" + PercentEncode(query));
    std::vector<double> values;
    if (res.status != 200) return values;
    static const std::regex kValue("\"value\":\\[[0-9.e+]+,\"([^\"]*)\"\\]");
    for (std::sregex_iterator it(res.body.begin(), res.body.end(), kValue), end; it != end; ++it) {
      values.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    }
    return values;
  }

  /// Waits until it answers queries (its storage is open), bounded.
  void WaitReady() const {
    EXPECT_TRUE(e2e::WaitFor([&] { return e2e::Get(port_, "/-/ready").status == 200; },
                             Scaled(std::chrono::seconds(20))))
        << Stderr();
  }

 private:
  const TempTree& tree_;
  std::string web_config_;
  int port_ = 0;
  std::unique_ptr<e2e::Agent> process_;
};

}  // namespace orbisk::testing
