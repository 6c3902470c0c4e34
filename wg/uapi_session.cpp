/*
 * Runs the get/set dialogue as a state machine fed one line at a time. The lines of a set gather
 * in _body, and finishSet() passes them to the device in one call; an answered operation leads
 * back to idle.
 */
#include "wg/uapi_session.hpp"

namespace velmo::wg {
namespace {
// The second '\n' is the empty line that ends a reply: 0 gives "errno=0\n\n".
std::string errnoLine(int err) { return "errno=" + std::to_string(err) + "\n\n"; }
}  // namespace

std::string UapiSession::onLine(std::string_view line) {
  switch (_state) {
    case State::idle:
      if (line == "get=1") {
        _state = State::getTerminator;
      } else if (line == "set=1") {
        _state = State::set;
        _body.clear();
      } else {
        _state = State::closed;
      }
      return {};
    case State::getTerminator:
      _state = State::idle;
      if (!line.empty()) return errnoLine(uapi_errno::invalid);
      return _device.uapiGet() + errnoLine(0);
    case State::set:
      if (!line.empty()) {
        _body.append(line);
        _body += '\n';
        return {};
      }
      return finishSet();
    case State::closed:
      return {};
  }
  return {};
}

std::string UapiSession::onEndOfStream() {
  std::string reply = _state == State::set ? finishSet() : std::string();
  _state = State::closed;
  return reply;
}

std::string UapiSession::finishSet() {
  _state = State::idle;
  std::string body = std::move(_body);
  _body.clear();
  return errnoLine(_device.uapiSet(body));
}

}  // namespace velmo::wg
