#include "wg/crypto_pool.hpp"

#include <algorithm>

namespace velmo::wg {

CryptoPool::CryptoPool(size_t threads) {
  _threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) _threads.emplace_back([this] { workerLoop(); });
}

CryptoPool::~CryptoPool() {
  {
    std::lock_guard lock(_mu);
    _stopping = true;
  }
  _wake.notify_all();
  for (auto& thread : _threads) thread.join();
}

size_t CryptoPool::defaultThreads() {
  size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::min<size_t>(cores, 16) - 1;
}

void CryptoPool::drain(Batch& batch) {
  for (;;) {
    size_t begin = batch.next.fetch_add(chunk, std::memory_order_relaxed);
    if (begin >= batch.count) return;
    (*batch.work)(begin, std::min(batch.count, begin + chunk));
  }
}

void CryptoPool::run(size_t count, const Work& work) {
  if (count == 0) return;
  size_t helpers = std::min(_threads.size(), count / itemsPerWorker);
  if (helpers == 0) {
    work(0, count);
    return;
  }
  Batch batch{&work, count, {}, helpers};
  {
    std::lock_guard lock(_mu);
    _queue.push_back(&batch);
  }
  for (size_t i = 0; i < helpers; ++i) _wake.notify_one();
  drain(batch);
  std::unique_lock lock(_mu);
  // Workers that have not woken yet need not come: the work is claimed.
  if (batch.wanted > 0) {
    batch.wanted = 0;
    std::erase(_queue, &batch);
  }
  // A worker's last touch of the batch is leaving under the lock, so after this wait nothing refers to it;
  // the lock also orders the workers' writes to their slots before the caller reads them.
  _left.wait(lock, [&] { return batch.joined == 0; });
}

void CryptoPool::workerLoop() {
  std::unique_lock lock(_mu);
  for (;;) {
    _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
    if (_stopping) return;
    Batch& batch = *_queue.front();
    ++batch.joined;
    if (--batch.wanted == 0) _queue.pop_front();
    lock.unlock();
    drain(batch);
    lock.lock();
    if (--batch.joined == 0) _left.notify_all();
  }
}

}  // namespace velmo::wg
