#ifndef FLEET_SAME_FILE_CASES_H_
#define FLEET_SAME_FILE_CASES_H_

// The table both platforms' fleet file tests check SameFile with.

#include <gtest/gtest.h>

#include <string>

#include "fleet/fleet_file.h"

struct SameFileCase {
  std::string a;
  std::string b;
  bool same;
};

/// SameFile on each row, both ways round.
template <size_t N>
void ExpectSameFile(const SameFileCase (&cases)[N]) {
  for (const SameFileCase& c : cases) {
    SCOPED_TRACE(c.a + " ~ " + c.b);
    EXPECT_EQ(SameFile(c.a, c.b), c.same);
    EXPECT_EQ(SameFile(c.b, c.a), c.same);
  }
}

#endif  // FLEET_SAME_FILE_CASES_H_
