/*
 * Lets tests see which DNS settings reach systemd-resolved without the real service. PrivateBus
 * starts a daemon and learns its address; FakeResolved connects to the address it is given,
 * exports its methods, takes the name and then answers on a thread of its own. A test should check
 * ready before relying on it. Once that thread runs, the bus handle is left to it until the
 * destructor has joined it, and the list of calls is shared under a mutex.
 */
#pragma once
// A D-Bus daemon of the test's own and a stand-in for systemd-resolved on it, which records every
// Manager call as one line of text.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.hpp"

namespace velmo::netsetup::fakes {

// A private bus daemon of the test's own, stopped at the end.
class PrivateBus {
 public:
  // The daemon prints its address on one line and its pid on the next, which fixes the order of
  // the reads. If it can't start, the address holds the error text, since stderr is merged in, and
  // the pid stays 0.
  PrivateBus() {
    std::istringstream lines(
        test_support::runShell("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>&1").output);
    std::getline(lines, address);
    lines >> pid;
  }
  ~PrivateBus() {
    // A pid of 0 would send the signal to the test's whole process group.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string address;
  pid_t pid = 0;
};

// Takes the name org.freedesktop.resolve1 and records each Manager call as one line of text.
class FakeResolved {
 public:
  explicit FakeResolved(const std::string& address) {
    int r = sd_bus_new(&_bus);
    if (r >= 0) r = sd_bus_set_address(_bus, address.c_str());
    // Makes the connection introduce itself to the daemon, which is needed to get a unique name
    // and to own a well-known one.
    if (r >= 0) r = sd_bus_set_bus_client(_bus, 1);
    if (r >= 0) r = sd_bus_start(_bus);
    // The object is exported before the name is requested, so a client that finds the name also
    // finds the methods.
    if (r >= 0)
      r = sd_bus_add_object_vtable(_bus, nullptr, "/org/freedesktop/resolve1",
                                   "org.freedesktop.resolve1.Manager", kVtable, this);
    if (r >= 0) r = sd_bus_request_name(_bus, "org.freedesktop.resolve1", 0);
    ready = r >= 0;
    // Started even if a step above failed, so the destructor can join it in either case.
    _thread = std::thread([this] { serve(); });
  }
  ~FakeResolved() {
    // The thread must have ended before the bus is closed, because it uses the handle until then.
    _stop = true;
    _thread.join();
    sd_bus_flush_close_unref(_bus);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(_mutex);
    return _calls;
  }

  bool ready = false;

 private:
  void serve() {
    while (!_stop) {
      // A positive result means there may be more to process, so it goes round again before
      // waiting.
      if (sd_bus_process(_bus, nullptr) > 0) continue;
      // In microseconds: a wait of at most 20 ms, which bounds how long the destructor waits for
      // an idle thread to notice _stop.
      sd_bus_wait(_bus, 20'000);
    }
  }

  void record(std::string call) {
    std::lock_guard lock(_mutex);
    _calls.push_back(std::move(call));
  }

  static int setLinkDns(sd_bus_message* m, void* self, sd_bus_error* error) {
    int32_t link = 0;
    std::string call = "SetLinkDNS";
    int r = sd_bus_message_read(m, "i", &link);
    call += " " + std::to_string(link);
    // Link 99 plays an interface the service doesn't know. It returns before record(), so the
    // refused call leaves no line.
    if (link == 99)
      return sd_bus_error_set(error, "org.freedesktop.resolve1.NoSuchLink", "Link 99 not known");
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(iay)");
    // Entering gives 1 for each (family, bytes) entry, 0 at the end of the array and a negative
    // value on an error, which ends the loop and is returned below.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iay")) > 0) {
      int32_t family = 0;
      const void* bytes = nullptr;
      size_t size = 0;
      r = sd_bus_message_read(m, "i", &family);
      if (r >= 0) r = sd_bus_message_read_array(m, 'y', &bytes, &size);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      char text[64] = {};
      // The byte count has to fit the family. 16 bytes marked AF_INET on link 7 are recorded as
      // "SetLinkDNS 7 bad", so the test sees the mistake in the text.
      if (r >= 0 && ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16))) {
        call += " ";
        call += inet_ntop(family, bytes, text, sizeof text);
      } else {
        call += " bad";
      }
    }
    if (r < 0) return r;
    static_cast<FakeResolved*>(self)->record(call);
    return sd_bus_reply_method_return(m, "");
  }

  static int setLinkDomains(sd_bus_message* m, void* self, sd_bus_error*) {
    int32_t link = 0;
    std::string call = "SetLinkDomains";
    int r = sd_bus_message_read(m, "i", &link);
    call += " " + std::to_string(link);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(sb)");
    const char* domain = nullptr;
    int routeOnly = 0;
    while (r >= 0 && (r = sd_bus_message_read(m, "(sb)", &domain, &routeOnly)) > 0) {
      // A routing-only domain gets the "~" prefix of systemd's own notation: "." with the flag set
      // on link 7 gives "SetLinkDomains 7 ~.".
      call += std::string(" ") + (routeOnly ? "~" : "") + domain;
    }
    if (r < 0) return r;
    static_cast<FakeResolved*>(self)->record(call);
    return sd_bus_reply_method_return(m, "");
  }

  static int setLinkDefaultRoute(sd_bus_message* m, void* self, sd_bus_error*) {
    int32_t link = 0;
    // sd-bus stores a D-Bus boolean into an int; a bool would be too small for what it writes.
    int enabled = 0;
    if (int r = sd_bus_message_read(m, "ib", &link, &enabled); r < 0) return r;
    static_cast<FakeResolved*>(self)->record("SetLinkDefaultRoute " + std::to_string(link) +
                                             (enabled ? " yes" : " no"));
    return sd_bus_reply_method_return(m, "");
  }

  static int revertLink(sd_bus_message* m, void* self, sd_bus_error*) {
    int32_t link = 0;
    if (int r = sd_bus_message_read(m, "i", &link); r < 0) return r;
    static_cast<FakeResolved*>(self)->record("RevertLink " + std::to_string(link));
    return sd_bus_reply_method_return(m, "");
  }

  // The signatures must agree with what the handlers read: sd-bus turns away a call with other
  // arguments before a handler runs. The table is static because the bus keeps using it after
  // registration, and the `this` given there arrives as `self`.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setLinkDns, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setLinkDefaultRoute, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("RevertLink", "i", "", revertLink, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* _bus = nullptr;
  std::atomic<bool> _stop{false};
  std::mutex _mutex;
  std::vector<std::string> _calls;
  std::thread _thread;
};

}  // namespace velmo::netsetup::fakes
