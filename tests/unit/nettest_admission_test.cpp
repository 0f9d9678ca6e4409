#include "nettest/admission.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orbisk::nettest {
namespace {

TEST(Admission, TakesPlacesUntilFullAndGetsThemBackWithTheLeases) {
  Admission admission(2);
  std::shared_ptr<void> first = admission.Enter();
  std::shared_ptr<void> second = admission.Enter();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(admission.Enter());  // a refusal takes no place either
  EXPECT_FALSE(admission.Enter());
  first.reset();
  std::shared_ptr<void> third = admission.Enter();
  EXPECT_TRUE(third);
  EXPECT_FALSE(admission.Enter());
}

TEST(Admission, ALeaseMayOutliveItsAdmission) {
  std::shared_ptr<void> lease;
  {
    Admission admission(1);
    lease = admission.Enter();
    ASSERT_TRUE(lease);
  }
  lease.reset();  // gives its place back to a count the lease kept alive
}

}  // namespace
}  // namespace orbisk::nettest
