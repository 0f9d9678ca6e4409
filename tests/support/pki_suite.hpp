#pragma once

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"
#include "support/test_pki.hpp"

namespace orbisk::testing {

/// A test suite with one set of certificates for all its tests: making them takes a few openssl
/// runs. Derive the suite's fixture from it and use `pki_`.
class PkiSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    pki_ = new TestPki(tree_->Mkdir("pki"));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    delete tree_;
    tree_ = nullptr;
  }

  static inline TempTree* tree_ = nullptr;
  static inline TestPki* pki_ = nullptr;
};

}  // namespace orbisk::testing
