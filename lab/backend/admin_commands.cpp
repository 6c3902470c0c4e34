/*
 * Carries out the operator commands of the lab backend: handlers read their options, work on the
 * store and print rows as tab-separated lines to the given stream. The table at the end ties a
 * command word to its usage text, accepted options and handler, and for the endpoint command also
 * to a check made beforehand. Handlers give up at the first failing step, so the order of the
 * store calls decides what is already written when one fails. Adding nodes and changing settings
 * go through two functions outside the anonymous namespace, which validate before they write.
 */
#include "lab/backend/admin_commands.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lab/backend/backend_api.hpp"
#include "lab/backend/credentials.hpp"
#include "lab/backend/email_address.hpp"
#include "lab/backend/node_catalog.hpp"
#include "lab/backend/report_files.hpp"
#include "lab/backend/try.hpp"
#include "lab/backend/tunnel_addresses.hpp"

namespace velmo::lab {
namespace {

// These two defaults apply only when an account is created; an existing account keeps its own plan
// and limit unless an option replaces them.
constexpr int64_t defaultDeviceLimit = 3;
constexpr const char* defaultPlan = "free";

// Looks the account up by the normalised address, because that is the form issueCode and approve
// hand on for storing. The error quotes the address as it was typed.
Result<Account> existingAccount(Store& store, const CommandOptions& options) {
  LAB_TRY(email, options.required("email"));
  LAB_TRY(account, store.accountByEmail(normalizeEmail(email)));
  if (!account) return fail("no account for " + email);
  return *account;
}

// A new code for the account of the address, made when absent. Prints the code.
Result<> giveCode(Store& store, const std::string& email, const std::string& status,
                  const CommandOptions& options, std::ostream& out) {
  // The store is given only the digest of the code, so the line printed at the end is the one
  // place where this function reveals the code itself.
  LAB_TRY(code, makeAccessCode());
  LAB_TRY(limit, options.integer("device-limit"));
  auto plan = options.value("plan");
  // The address must already be normalised here; both callers do that before the call.
  LAB_TRY(account, store.accountByEmail(email));
  if (account) {
    // For an existing account the status argument is ignored. Its status changes only with
    // --pending, so a new code for a pending account leaves it pending.
    LAB_CHECK(store.setAccountCode(account->id, secretDigest(code)));
    if (options.has("pending")) LAB_CHECK(store.setAccountStatus(account->id, "pending"));
    // The store call writes plan and limit together, so the one not given is filled in from the
    // account. With only --device-limit 5 on a "free" account, the call gets "free" and 5.
    if (plan || limit) {
      LAB_CHECK(store.setAccountPlan(account->id, plan.value_or(account->plan),
                                     limit.value_or(account->deviceLimit)));
    }
  } else {
    LAB_TRY(id, makeUuid());
    // The values are positional and must follow the member order of Account.
    Account fresh{
        id, email,          status, "en", plan.value_or(defaultPlan), limit.value_or(defaultDeviceLimit),
        0,  systemSeconds()};
    LAB_CHECK(store.createAccount(fresh, secretDigest(code)));
  }
  // Requests are closed only after the code is stored, and the code is printed only after that. A
  // failure on the way therefore prints no code, and one before this step leaves an open request
  // open.
  LAB_CHECK(store.closeAccessRequests(email));
  out << code << '\n';
  return {};
}

// The address is normalised first and then judged, so the check sees exactly what will be stored.
Result<> issueCode(const CommandOptions& options, Store& store, std::ostream& out) {
  LAB_TRY(email, options.required("email"));
  std::string address = normalizeEmail(email);
  if (!plausibleEmail(address)) return fail("\"" + email + "\" is not an email address");
  return giveCode(store, address, options.has("pending") ? "pending" : "active", options, out);
}

// A pending account becomes active (its code stays valid); an open request gets a code, for a new
// account or, when the address has one already (a lost code), in place of its old code.
Result<> approve(const CommandOptions& options, Store& store, std::ostream& out) {
  LAB_TRY(given, options.required("email"));
  std::string email = normalizeEmail(given);
  LAB_TRY(account, store.accountByEmail(email));
  // This case returns before the requests are read and prints nothing, since the holder goes on
  // using the code already given out.
  if (account && account->status == "pending") {
    LAB_CHECK(store.setAccountStatus(account->id, "active"));
    return store.closeAccessRequests(email);
  }
  LAB_TRY(requests, store.accessRequests());
  bool open = std::any_of(requests.begin(), requests.end(),
                          [&](const AccessRequest& r) { return r.email == email && r.state == "open"; });
  if (!open) return fail("no open request and no pending account for " + email);
  // Empty options mean no plan, limit or pending flag: a new account gets the "free" plan with 3
  // devices, and an existing one keeps its plan, limit and status.
  return giveCode(store, email, "active", CommandOptions(), out);
}

// Columns are address, status, plan, device limit, number of devices and locale. The devices are
// queried once per account just to count them.
Result<> listAccounts(const CommandOptions&, Store& store, std::ostream& out) {
  LAB_TRY(accounts, store.accounts());
  for (const Account& account : accounts) {
    LAB_TRY(devices, store.devicesOf(account.id));
    out << account.email << '\t' << account.status << '\t' << account.plan << '\t' << account.deviceLimit
        << '\t' << devices.size() << '\t' << account.locale << '\n';
  }
  return {};
}

// Both numbers are read and the status word is checked before the first write, so bad input
// changes nothing. The writes themselves are separate calls: if a later one fails, the earlier
// ones stay.
Result<> changeAccount(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(account, existingAccount(store, options));
  LAB_TRY(limit, options.integer("device-limit"));
  LAB_TRY(used, options.integer("used-bytes"));
  if (auto status = options.value("status")) {
    if (*status != "active" && *status != "pending") return fail("status must be active or pending");
    LAB_CHECK(store.setAccountStatus(account.id, *status));
  }
  auto plan = options.value("plan");
  // As in giveCode, the value that was not given is taken from the account, because both are
  // written in one call.
  if (plan || limit) {
    LAB_CHECK(
        store.setAccountPlan(account.id, plan.value_or(account.plan), limit.value_or(account.deviceLimit)));
  }
  // This tests whether the option was given, not its value, so --used-bytes 0 does set the usage
  // back to zero.
  if (used) LAB_CHECK(store.setAccountUsage(account.id, *used));
  return {};
}

// Lists requests whatever their state; the time is shown in the machine's local zone, unlike the
// UTC times of the API.
Result<> listRequests(const CommandOptions&, Store& store, std::ostream& out) {
  LAB_TRY(requests, store.accessRequests());
  for (const AccessRequest& request : requests) {
    out << request.id << '\t' << request.email << '\t' << request.state << '\t'
        << localDateTime(request.createdAt) << '\n';
  }
  return {};
}

// An address without an account is an error here, so a mistyped one does not pass for success.
Result<> endSessions(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(account, existingAccount(store, options));
  LAB_CHECK(store.endSessionsOf(account.id));
  return {};
}

Result<> expireAccess(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(account, existingAccount(store, options));
  LAB_CHECK(store.expireAccessTokensOf(account.id));
  return {};
}

// An address that cannot be formed from the device's host number is printed as an empty column,
// which keeps the number of columns the same for a script reading them.
Result<> listDevices(const CommandOptions& options, Store& store, std::ostream& out) {
  LAB_TRY(account, existingAccount(store, options));
  LAB_TRY(devices, store.devicesOf(account.id));
  for (const Device& device : devices) {
    out << device.id << '\t' << device.name << '\t' << device.platform << '\t'
        << ipv4Plus(deviceNetworkV4, device.host).value_or("") << '\t'
        << ipv6Plus(deviceNetworkV6, device.host).value_or("") << '\n';
  }
  return {};
}

// The store tells whether a device was deleted, so an unknown id is reported instead of passing
// silently.
Result<> deleteDevice(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(id, options.required("id"));
  LAB_TRY(deleted, store.deleteDevice(id));
  if (!deleted) return fail("no device " + id);
  return {};
}

// Guarantees what setEndpoint takes for granted: a port from 1 to 65535 and a mode that parses. It
// needs only the options, so it can run before there is a store.
Result<> checkEndpoint(const CommandOptions& options) {
  LAB_TRY(port, options.integer("port"));
  LAB_TRY(mode, options.required("mode"));
  if (!port || *port <= 0 || *port > 65535) return fail("option --port needs a port number");
  if (!parseListenerMode(mode)) {
    return fail("mode must be normal, unreachable, unavailable, silent, silent-tls or drop, got \"" + mode +
                "\"");
  }
  return {};
}

// A mode or a canned answer for a port nobody serves would wait silently for a server that never comes.
Result<> requireServer(Store& store, int port) {
  LAB_TRY(pid, store.serverOn(port));
  // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as gone:
  // a failure with EPERM means the process is there but belongs to another user, so the server
  // counts as running. This catches a pid left in the store by a server that has ended.
  if (!pid || (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)) {
    return fail("no server of this state listens on port " + std::to_string(port));
  }
  return {};
}

// Reads the port and mode without testing them, which holds only because checkEndpoint stands
// beside this handler in the command table. Calling it without that check could dereference an
// empty optional.
Result<> setEndpoint(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(port, options.integer("port"));
  LAB_CHECK(requireServer(store, static_cast<int>(*port)));
  return store.setListenerMode(static_cast<int>(*port), *parseListenerMode(*options.value("mode")));
}

Result<> listHits(const CommandOptions& options, Store& store, std::ostream& out) {
  LAB_TRY(port, options.integer("port"));
  if (!port || *port == 0 || *port > 65535) return fail("option --port needs a port number");
  // With --reset the counts are cleared and nothing is printed, so list first if the old numbers
  // matter.
  if (options.has("reset")) return store.clearRequestCounts(static_cast<int>(*port));
  LAB_TRY(counts, store.requestCounts(static_cast<int>(*port)));
  for (const RequestCount& count : counts)
    out << count.method << '\t' << count.path << '\t' << count.count << '\n';
  return {};
}

// Reads everything into memory, from standard input up to its end when the name is "-". Files are
// opened in binary mode so that the bytes arrive unchanged.
Result<std::string> readInput(const std::string& file) {
  std::stringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Error::fromErrno("open " + file, errno));
    text << in.rdbuf();
  }
  return text.str();
}

Result<> fixAnswer(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(port, options.integer("port"));
  if (!port || *port == 0 || *port > 65535) return fail("option --port needs a port number");
  // Clearing comes before the check for a running server, so canned answers can be removed after
  // the server has gone.
  if (options.has("clear")) return store.clearFixedAnswers(static_cast<int>(*port));
  LAB_CHECK(requireServer(store, static_cast<int>(*port)));
  LAB_TRY(status, options.integer("status"));
  if (!status || *status < 100 || *status > 599)
    return fail("option --status needs an HTTP status (100 to 599)");
  std::string body = options.value("body").value_or("");
  // A file takes the place of --body when both are given.
  if (auto file = options.value("body-file")) {
    LAB_TRY(text, readInput(*file));
    body = std::move(text);
  }
  // Without --path an empty path is handed to the store; a path that is given must start with a
  // slash, as request paths do.
  std::string path = options.value("path").value_or("");
  if (!path.empty() && !path.starts_with("/")) return fail("option --path needs a path beginning with /");
  return store.setFixedAnswer(static_cast<int>(*port), path, FixedAnswer{static_cast<int>(*status), body});
}

Result<> addNode(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(file, options.required("file"));
  LAB_TRY(text, readInput(file));
  // The count is dropped because the command prints nothing on success.
  LAB_TRY(added, addNodesFromText(store, text));
  (void)added;
  return {};
}

Result<> listNodes(const CommandOptions&, Store& store, std::ostream& out) {
  LAB_TRY(nodes, store.nodes());
  for (const StoredNode& node : nodes) {
    // A stored definition that does not parse as an object is left out of the list, so one bad
    // entry does not hide the others.
    auto definition = parseJsonObject(node.definition);
    if (!definition) continue;
    out << node.code << '\t' << definition->value("displayName", "") << '\t'
        << (*definition)["wireguard"].value("endpoint", "") << '\n';
  }
  return {};
}

// Like deleteDevice, reports an unknown code as an error.
Result<> removeNode(const CommandOptions& options, Store& store, std::ostream&) {
  LAB_TRY(code, options.required("code"));
  LAB_TRY(removed, store.removeNode(code));
  if (!removed) return fail("no node " + code);
  return {};
}

// What a lab node needs to accept the devices: one line per device of every active account.
Result<> nodePeers(const CommandOptions& options, Store& store, std::ostream& out) {
  // Although it reads like a listing, this command also writes: a missing preshared key is created
  // and stored the first time a device and node meet. Later runs find that key, so both ends can
  // keep using it.
  LAB_TRY(code, options.required("code"));
  LAB_TRY(node, store.node(code));
  if (!node) return fail("no node " + code);
  LAB_TRY(accounts, store.accounts());
  for (const Account& account : accounts) {
    // Skipped accounts print no lines and get no keys made.
    if (account.status != "active") continue;
    LAB_TRY(devices, store.devicesOf(account.id));
    for (const Device& device : devices) {
      LAB_TRY(existing, store.presharedKey(device.id, code));
      if (!existing) {
        LAB_TRY(fresh, makeWireGuardKey());
        LAB_CHECK(store.setPresharedKey(device.id, code, fresh));
      }
      // The key is read back from the store, also when it was just made, so the line shows what
      // was saved. The columns are public key, preshared key, the two addresses joined by a comma,
      // and the xray id.
      LAB_TRY(key, store.presharedKey(device.id, code));
      out << device.publicKey << '\t' << key.value_or("") << '\t'
          << ipv4Plus(deviceNetworkV4, device.host).value_or("") << "/32,"
          << ipv6Plus(deviceNetworkV6, device.host).value_or("") << "/128\t" << device.xrayUuid << '\n';
    }
  }
  return {};
}

Result<> listReports(const CommandOptions&, Store& store, std::ostream& out) {
  LAB_TRY(reports, readReports(store.stateDir()));
  for (const ReportFile& file : reports) {
    std::string message = file.report.value("message", "");
    // Keeps the first line only, so that each report fills one row: "a\nb" becomes "a". Without a
    // newline, find gives npos and substr keeps the whole text.
    message = message.substr(0, message.find('\n'));
    // The key is tested first because reading a missing key from a const JSON object is undefined.
    // When it is absent, the reference keeps the temporary null value alive and the column shows
    // "-".
    const Json& email = file.report.contains("email") ? file.report["email"] : Json();
    out << file.path.filename().string() << '\t' << file.report.value("receivedAt", "") << '\t'
        << (email.is_string() ? email.get<std::string>() : "-") << '\t' << message << '\n';
  }
  return {};
}

Result<> setSetting(const CommandOptions& options, Store& store, std::ostream&) {
  const auto& words = options.positional();
  if (words.size() != 2) return fail("set needs a name and a value");
  int64_t value = 0;
  try {
    size_t used = 0;
    value = std::stoll(words[1], &used);
    // stoll stops at the first character that does not fit: "12x" gives 12 with 2 of 3 characters
    // used, which is refused here. The throw joins the path that text without digits and numbers
    // out of range already take.
    if (used != words[1].size()) throw std::invalid_argument(words[1]);
  } catch (const std::exception&) {
    return fail("setting " + words[0] + " needs an integer, got \"" + words[1] + "\"");
  }
  return changeSetting(store, words[0], value);
}

}  // namespace

// Works in two passes, checking all definitions before storing the first, so one bad node in a
// list leaves the store as it was. A store failure in the second pass can still leave the earlier
// nodes written.
Result<int> addNodesFromText(Store& store, const std::string& text) {
  // The last argument turns exceptions off, so malformed text yields a discarded value to test
  // for.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("nodes: malformed JSON");
  // An array is taken as it is, an object with "nodes" gives that member, and everything else is
  // wrapped as a list of one for checkNodeDefinition to judge. Only the second case can yield
  // something other than an array, hence the next test.
  Json list = parsed.is_array() ? parsed : parsed.contains("nodes") ? parsed["nodes"] : Json::array({parsed});
  if (!list.is_array()) return fail("nodes: \"nodes\" must be an array");
  std::vector<Json> checked;
  for (const Json& node : list) {
    LAB_TRY(definition, checkNodeDefinition(node));
    checked.push_back(definition);
  }
  for (const Json& definition : checked) {
    LAB_CHECK(store.putNode(definition["code"].get<std::string>(), toJsonText(definition)));
  }
  // Counts definitions, not distinct codes: a list that names one code twice returns 2.
  return static_cast<int>(checked.size());
}

Result<> changeSetting(Store& store, const std::string& name, int64_t value) {
  // Unknown names are refused, since a misspelled setting would otherwise be stored without
  // effect.
  bool known = name == accessTtlSetting || name == refreshTtlSetting || name == refreshGraceSetting ||
               name == probeBytesSetting;
  if (!known) {
    return fail("unknown setting \"" + name + "\" (access-ttl, refresh-ttl, refresh-grace, probe-bytes)");
  }
  // Zero is allowed. Only the probe size has an upper bound as well.
  if (value < 0) return fail("setting " + name + " must not be negative");
  if (name == probeBytesSetting && value > maxProbeBytes) {
    return fail("probe-bytes must be at most " + std::to_string(maxProbeBytes));
  }
  // Stored as decimal text, the form settingOr reads back.
  return store.setSetting(name, std::to_string(value));
}

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. Entries follow the member order of AdminCommand: name, usage, options with a value,
// flags, handler, check. Where the check is left out it is null.
const std::vector<AdminCommand>& adminCommands() {
  static const std::vector<AdminCommand> commands{
      {"issue-code",
       "--email E [--pending] [--plan P] [--device-limit N]",
       {"email", "plan", "device-limit"},
       {"pending"},
       issueCode},
      {"approve", "--email E", {"email"}, {}, approve},
      {"accounts", "", {}, {}, listAccounts},
      {"account",
       "--email E [--status active|pending] [--plan P] [--device-limit N] [--used-bytes N]",
       {"email", "status", "plan", "device-limit", "used-bytes"},
       {},
       changeAccount},
      {"requests", "", {}, {}, listRequests},
      {"end-sessions", "--email E", {"email"}, {}, endSessions},
      {"expire-access", "--email E", {"email"}, {}, expireAccess},
      {"devices", "--email E", {"email"}, {}, listDevices},
      {"delete-device", "--id ID", {"id"}, {}, deleteDevice},
      {"endpoint",
       "--port P --mode normal|unreachable|unavailable|silent|silent-tls|drop",
       {"port", "mode"},
       {},
       setEndpoint,
       checkEndpoint},
      {"answer",
       "--port P [--path /v1/...] (--status N [--body TEXT | --body-file FILE] | --clear)",
       {"port", "path", "status", "body", "body-file"},
       {"clear"},
       fixAnswer},
      {"hits", "--port P [--reset]", {"port"}, {"reset"}, listHits},
      {"add-node", "--file FILE|-", {"file"}, {}, addNode},
      {"nodes", "", {}, {}, listNodes},
      {"remove-node", "--code C", {"code"}, {}, removeNode},
      {"node-peers", "--code C", {"code"}, {}, nodePeers},
      {"reports", "", {}, {}, listReports},
      {"set", "access-ttl|refresh-ttl|probe-bytes VALUE", {}, {}, setSetting},
  };
  return commands;
}

}  // namespace velmo::lab
