/*
 * Keeps waiting connections in two time-ordered maps, one for those already answered and one for
 * the rest, so the longest waiting is found at the front of each. Phase changes start and stop the
 * waits. At the limit, add marks a connection as evicted and leaves the closing to the caller; the
 * entry stays until remove but no longer counts in live().
 */
#include "service/cmd/control_server_connections.hpp"

#include <algorithm>

namespace velmo::cmd {

ConnectionTable::Clock::time_point ConnectionTable::roomAt(Clock::time_point now) const {
  if (live() < _limit) return now;
  auto at = Clock::time_point::max();
  for (bool answered : {false, true}) {
    if (_waiting[answered].empty()) continue;
    const auto since = _waiting[answered].begin()->first.first;
    // With a fresh wait begun 200 ms ago and an answered one begun 800 ms ago, the times are 300
    // ms and 200 ms ahead, so the answered one decides.
    at = std::min(at, std::max(now, since + (answered ? kAnsweredWait : kFreshWait)));
  }
  return at;
}

std::optional<uint64_t> ConnectionTable::victim(Clock::time_point now) const {
  std::optional<WaitKey> longest;
  std::optional<uint64_t> id;
  for (bool answered : {false, true}) {
    if (_waiting[answered].empty()) continue;
    const auto& [key, candidate] = *_waiting[answered].begin();
    if (now - key.first < (answered ? kAnsweredWait : kFreshWait)) continue;
    if (!longest || key < *longest) {
      longest = key;
      id = candidate;
    }
  }
  return id;
}

ConnectionTable::Admission ConnectionTable::add(uint64_t id, Clock::time_point now) {
  Admission admission;
  if (live() >= _limit) {
    const auto evicted = victim(now);
    if (!evicted) return admission;
    Entry& entry = _entries.at(*evicted);
    // Taken out of the waiting map at once, so that the next add cannot choose it again.
    stopWaiting(entry);
    entry.evicted = true;
    ++_evicted;
    admission.evicted = evicted;
  }
  startWaiting(id, _entries[id], now);
  admission.admitted = true;
  return admission;
}

void ConnectionTable::enter(uint64_t id, SessionPhase phase, Clock::time_point now) {
  auto it = _entries.find(id);
  if (it == _entries.end()) return;
  Entry& entry = it->second;
  const SessionPhase before = entry.phase;
  entry.phase = phase;
  // An evicted connection must not wait again, or it could be chosen twice and _evicted would
  // count it double.
  if (entry.evicted) return;
  switch (phase) {
    case SessionPhase::idle:
      stopWaiting(entry);
      startWaiting(id, entry, now);
      break;
    case SessionPhase::receiving:
      // The body continues the wait that began before its head.
      if (before != SessionPhase::idle) startWaiting(id, entry, now);
      break;
    case SessionPhase::handling:
      stopWaiting(entry);
      break;
    case SessionPhase::answering:
      // Has to come before `answered` changes, because the key is still in the map for the old
      // value.
      stopWaiting(entry);
      entry.answered = true;
      startWaiting(id, entry, now);
      break;
  }
}

void ConnectionTable::remove(uint64_t id) {
  auto it = _entries.find(id);
  if (it == _entries.end()) return;
  stopWaiting(it->second);
  if (it->second.evicted) --_evicted;
  _entries.erase(it);
}

std::vector<uint64_t> ConnectionTable::idle() const {
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : _entries) {
    if (entry.phase == SessionPhase::idle) ids.push_back(id);
  }
  return ids;
}

void ConnectionTable::stopWaiting(Entry& entry) {
  if (entry.waiting) _waiting[entry.answered].erase(*entry.waiting);
  entry.waiting.reset();
}

void ConnectionTable::startWaiting(uint64_t id, Entry& entry, Clock::time_point now) {
  if (entry.waiting) return;
  // The counter keeps keys distinct when two waits begin at the same instant; with equal keys,
  // emplace would drop the second.
  entry.waiting = WaitKey{now, _nextWait++};
  _waiting[entry.answered].emplace(*entry.waiting, id);
}

}  // namespace velmo::cmd
