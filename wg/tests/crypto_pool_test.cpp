#include "wg/crypto_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmo::wg {
namespace {

// Two callers share the pool with batches of every size around the wake-up threshold; each item of each
// batch must have run exactly once when run() returns (and only then).
TEST(CryptoPool, EveryItemOfConcurrentBatchesRunsExactlyOnceBeforeRunReturns) {
  for (size_t workers : {0u, 3u}) {
    CryptoPool pool(workers);
    std::atomic<bool> failed = false;
    auto caller = [&](size_t seed) {
      for (size_t round = 0; round < 300; ++round) {
        size_t count = (round * 37 + seed) % 200;
        std::vector<std::atomic<int>> runs(count);
        pool.run(count, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) runs[i].fetch_add(1, std::memory_order_relaxed);
        });
        for (auto& r : runs)
          if (r.load(std::memory_order_relaxed) != 1) failed = true;
      }
    };
    std::thread other(caller, 11);
    caller(0);
    other.join();
    EXPECT_FALSE(failed) << workers << " workers";
  }
}

}  // namespace
}  // namespace velmo::wg
