#pragma once

// Seeded choices for the randomised tests: a number in a range, a coin with a bias, an element.

#include <random>
#include <vector>

#include "common/ints.h"

namespace qv::test {

class Gen {
 public:
  explicit Gen(u64 seed) : rng_(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(between(0, static_cast<int>(v.size()) - 1))];
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace qv::test
