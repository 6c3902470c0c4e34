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

bool CryptoPool::claim(Batch& batch, size_t& begin, size_t& end) {
  if (batch.next >= batch.count) return false;
  begin = batch.next;
  end = std::min(batch.count, begin + batch.chunk);
  batch.next = end;
  if (end == batch.count) std::erase(_queue, &batch);
  return true;
}

void CryptoPool::run(size_t count, const Work& work) {
  if (count == 0) return;
  if (_threads.empty() || count < minParallel) {
    work(0, count);
    return;
  }
  // Small chunks let the callers and workers even out; a chunk still amortises the lock and the cipher
  // context lease over several packets.
  size_t shares = 2 * (_threads.size() + 1);
  Batch batch{&work, count, std::max<size_t>(4, (count + shares - 1) / shares)};
  std::unique_lock lock(_mu);
  _queue.push_back(&batch);
  _wake.notify_all();
  size_t begin = 0, end = 0;
  while (claim(batch, begin, end)) {
    lock.unlock();
    work(begin, end);
    lock.lock();
    batch.finished += end - begin;
  }
  _done.wait(lock, [&] { return batch.finished == batch.count; });
}

void CryptoPool::workerLoop() {
  std::unique_lock lock(_mu);
  for (;;) {
    _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
    if (_stopping) return;
    Batch& batch = *_queue.front();
    size_t begin = 0, end = 0;
    if (!claim(batch, begin, end)) continue;
    lock.unlock();
    (*batch.work)(begin, end);
    lock.lock();
    batch.finished += end - begin;
    if (batch.finished == batch.count) _done.notify_all();
  }
}

}  // namespace velmo::wg
