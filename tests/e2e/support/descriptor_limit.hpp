#pragma once

#include <sys/resource.h>

namespace orbisk::e2e {

/// Raises this process's descriptor limit to its hard limit for the life of the object; agents
/// started meanwhile inherit it.
class RaisedDescriptorLimit {
 public:
  RaisedDescriptorLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~RaisedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
  RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;

  rlim_t hard() const { return saved_.rlim_max; }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace orbisk::e2e
