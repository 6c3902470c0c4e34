#include "service/cmd/control_server_connections.hpp"

namespace velmo::cmd {

ConnectionTable::Admission ConnectionTable::add(uint64_t id) {
  Admission admission;
  if (live() >= _limit) {
    if (_waiting.empty()) return admission;
    const uint64_t oldest = _waiting.begin()->second;
    Entry& entry = _entries.at(oldest);
    stopWaiting(entry);
    entry.evicted = true;
    ++_evicted;
    admission.evicted = oldest;
  }
  Entry& entry = _entries[id];
  startWaiting(id, entry);
  admission.admitted = true;
  return admission;
}

void ConnectionTable::enter(uint64_t id, SessionPhase phase) {
  auto it = _entries.find(id);
  if (it == _entries.end()) return;
  Entry& entry = it->second;
  const SessionPhase before = entry.phase;
  entry.phase = phase;
  if (entry.evicted) return;
  switch (phase) {
    case SessionPhase::idle:
    case SessionPhase::answering:
      stopWaiting(entry);
      startWaiting(id, entry);
      break;
    case SessionPhase::receiving:
      // The body continues the wait that began before its head.
      if (before != SessionPhase::idle) startWaiting(id, entry);
      break;
    case SessionPhase::handling:
      stopWaiting(entry);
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
  if (entry.waitingSince) _waiting.erase(*entry.waitingSince);
  entry.waitingSince.reset();
}

void ConnectionTable::startWaiting(uint64_t id, Entry& entry) {
  if (entry.waitingSince) return;
  entry.waitingSince = _nextWait++;
  _waiting.emplace(*entry.waitingSince, id);
}

}  // namespace velmo::cmd
