#pragma once
// A fixed set of worker threads that seal and open transport messages. A caller hands over a batch as a
// range of indices and takes a share of the work itself; every item writes only its own slot, so the
// batch keeps the order it came in and the caller sends or writes it in that order once run() returns.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo::wg {

class CryptoPool {
 public:
  // Works on [begin, end) of the caller's batch; called on any thread of the pool or on the caller's.
  // It must not throw: nothing on a worker could handle it.
  using Work = std::function<void(size_t begin, size_t end)>;

  // `threads` workers besides the callers; 0 runs every batch on its caller.
  explicit CryptoPool(size_t threads);
  ~CryptoPool();
  CryptoPool(const CryptoPool&) = delete;
  CryptoPool& operator=(const CryptoPool&) = delete;

  // One worker per core (the callers count as one), at most 16: past that the two I/O threads are the
  // bottleneck and more threads only add wake-ups.
  [[nodiscard]] static size_t defaultThreads();

  // Returns once work has covered [0, count). Batches under `minParallel` items stay on the caller: a
  // wake-up costs more than sealing a handful of packets and adds latency to a ping.
  void run(size_t count, const Work& work);

  static constexpr size_t minParallel = 8;

 private:
  struct Batch {
    const Work* work;
    size_t count;
    size_t chunk;
    size_t next = 0;
    size_t finished = 0;
  };
  // Claims the next chunk of `batch` (lock held); false when all of it is claimed.
  bool claim(Batch& batch, size_t& begin, size_t& end);
  void workerLoop();

  std::mutex _mu;
  std::condition_variable _wake;
  std::condition_variable _done;
  std::deque<Batch*> _queue;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace velmo::wg
