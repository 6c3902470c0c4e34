#pragma once
// A fixed set of worker threads that seal and open transport messages. A caller hands over a batch as a
// range of indices and takes a share of the work itself; every item writes only its own slot, so the
// batch keeps the order it came in and the caller sends or writes it in that order once run() returns.

#include <atomic>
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

  // One worker per core besides the caller, at most 15.
  [[nodiscard]] static size_t defaultThreads();

  // Returns once work has covered [0, count).
  void run(size_t count, const Work& work);

  // Waking a worker costs the waker a few microseconds, the worker its cache misses and the batch the
  // wake-up latency: a worker is called in per this many items, so a ping, a short burst or a single
  // TCP super-packet (about 47 segments) stays on its caller and only a backlog is spread. On a loaded
  // 15-core machine 24 cost 8.3 CPU s/GB against 7.5 for 64 and 6.1 without workers, at the same rate.
  static constexpr size_t itemsPerWorker = 64;
  // Items claimed at a time: small enough to even out, large enough to amortise a cipher context lease.
  static constexpr size_t chunk = 8;

 private:
  struct Batch {
    const Work* work;
    size_t count;
    std::atomic<size_t> next{0};
    size_t wanted;       // workers still to join (pool lock)
    size_t joined = 0;   // workers that joined and have not left yet (pool lock)
  };
  // Claims and runs chunks until none is left.
  static void drain(Batch& batch);
  void workerLoop();

  std::mutex _mu;
  std::condition_variable _wake;
  std::condition_variable _left;
  std::deque<Batch*> _queue;  // batches still wanting workers
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace velmo::wg
