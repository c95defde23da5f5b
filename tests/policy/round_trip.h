#pragma once

// Table-driven read-then-write checks for the policy records.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "json/codec.h"
#include "json/parse.h"
#include "support/json_text.h"

namespace policy_test {

struct RoundCase {
  const char* text;
  const char* written;  // null: the reader refuses the text
};

using qv::test::read_text;

// Reads each text as a T; a refused text must have no expected output, an accepted one must be
// written back exactly as expected.
template <class T>
void check_cases(std::initializer_list<RoundCase> cases) {
  for (const auto& c : cases) {
    auto r = read_text<T>(c.text);
    ASSERT_EQ(r.ok(), c.written != nullptr) << c.text << (r ? "" : " -> " + r.reason());
    if (r) {
      EXPECT_EQ(qv::json::to_json(*r), c.written) << c.text;
    }
  }
}

}  // namespace policy_test
