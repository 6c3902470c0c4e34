/*
 * Tells new transport counters from repeated or too old ones with a ring bitmap that trails the
 * highest position accepted.
 */
#include "wg/replay_window.hpp"

namespace velmo::wg {

bool ReplayWindow::accept(uint64_t counter) {
  if (counter >= rejectAfterMessages) return false;
  uint64_t position = counter + 1;  // so that counter 0 is distinguishable from "nothing seen"
  uint64_t word = position / wordBits;
  if (position > _last) {
    uint64_t current = _last / wordBits;
    uint64_t advance = word - current;
    if (advance > ringWords) advance = ringWords;
    // Words entered by the jump still hold bits from a lap ago; left set, they would make new
    // counters look replayed.
    for (uint64_t i = 1; i <= advance; ++i) _ring[(current + i) % ringWords] = 0;
    _last = position;
  } else if (_last - position >= windowSize) {
    return false;
  }
  uint64_t bit = uint64_t{1} << (position % wordBits);
  uint64_t& slot = _ring[word % ringWords];
  if (slot & bit) return false;
  slot |= bit;
  return true;
}

void ReplayWindow::reset() {
  _ring.fill(0);
  _last = 0;
}

}  // namespace velmo::wg
