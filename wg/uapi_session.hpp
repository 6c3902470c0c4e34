#pragma once
// The framing of the UAPI stream protocol over one connection: "get=1" or "set=1", key=value lines, an
// empty line; several operations may follow each other. Transport-free, so the socket servers and the
// tests share it.

#include <string>
#include <string_view>

#include "wg/device.hpp"

namespace velmo::wg {

class UapiSession {
 public:
  explicit UapiSession(Device& device) : _device(device) {}

  // One line without its '\n'. Returns what to write back (often nothing yet).
  [[nodiscard]] std::string onLine(std::string_view line);
  // The peer closed its side; a "set" cut short by the end of the stream is still applied.
  [[nodiscard]] std::string onEndOfStream();
  // An unknown operation: the connection is to be closed without an answer.
  [[nodiscard]] bool closed() const { return _state == State::closed; }

 private:
  enum class State { idle, getTerminator, set, closed };
  std::string finishSet();

  Device& _device;
  State _state = State::idle;
  std::string _body;
};

}  // namespace velmo::wg
