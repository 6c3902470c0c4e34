/*
 * Maps the first argument to a handler and turns that handler's outcome into text and an exit
 * status. The handlers share their stages: a help request is answered first, then the options are
 * parsed and checked, then the work runs. Problems found while parsing or checking end in
 * usageError, an Error from the work itself ends in failure, so the worker functions just return a
 * Result and print no errors. Serving stores its settings first, then prepares the TLS identity,
 * creates the server and blocks in its loop.
 */
#include "lab/backend/command_line.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lab/backend/admin_commands.hpp"
#include "lab/backend/https_server.hpp"
#include "lab/backend/try.hpp"

namespace velmo::lab {
namespace {

// An option missing from this set is refused by the parser as unknown. The ttl, grace and probe
// names must also equal the setting constants in backend_api.hpp, because applyServeOptions uses
// one string both to find the option and to name the setting.
const std::set<std::string> serveValued{"state",         "listen", "access-ttl",  "refresh-ttl",
                                        "refresh-grace", "nodes",  "probe-bytes", "san"};

constexpr const char* serveSynopsis =
    "velmo-lab-backend serve --state DIR [--init] --listen HOST:PORT [--listen ...] [--access-ttl S]\n"
    "         [--refresh-ttl S] [--refresh-grace S] [--probe-bytes N] [--nodes FILE] [--san NAME ...]\n"
    "         [--quiet]";
constexpr const char* initSynopsis = "velmo-lab-backend init --state DIR [--san NAME ...]";

// The usage pointer must not be null, since its first character is read to see whether there is
// anything to append; an empty string adds no trailing blank.
std::string synopsis(const AdminCommand& command) {
  std::string text = std::string("velmo-lab-backend ") + command.name + " --state DIR";
  if (*command.usage) text += std::string(" ") + command.usage;
  return text;
}

void printUsage(std::ostream& stream) {
  stream << "usage: " << serveSynopsis << '\n' << "       " << initSynopsis << '\n';
  for (const AdminCommand& command : adminCommands()) stream << "       " << synopsis(command) << '\n';
}

// Looks at every argument and runs before parsing, which would reject "--help" as an unknown
// option. Help therefore wins wherever it stands: "--state --help" prints the usage instead of
// taking "--help" as the folder.
bool asksForHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

int usageError(std::ostream& err, const std::string& command, const std::string& problem,
               const std::string& usage) {
  err << "velmo-lab-backend " << command << ": " << problem << "\nusage: " << usage << '\n';
  return 2;
}

int failure(std::ostream& err, const std::string& command, const Error& error) {
  err << "velmo-lab-backend " << command << ": " << error.text() << '\n';
  return 1;
}

// Only `init` and `serve --init` make a state: any other command on a folder without one is a typo
// away from scattering state folders around.
Result<> requireState(const std::string& stateDir) {
  if (std::filesystem::exists(std::filesystem::path(stateDir) / "state.db")) return {};
  return fail(stateDir + " holds no lab state (make one with init or serve --init)");
}

// Reads in binary mode so the bytes arrive unchanged. An empty file gives an empty string, not an
// error.
Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::fromErrno("open " + path, errno));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Settings and nodes given on the command line go into the store before the first request.
Result<> applyServeOptions(const CommandOptions& options, Store& store) {
  for (const char* name : {accessTtlSetting, refreshTtlSetting, refreshGraceSetting, probeBytesSetting}) {
    // An option that was not given comes back as an empty optional, so its stored setting stays as
    // it is. A plain zero is a given value and is passed on.
    LAB_TRY(value, options.integer(name));
    if (value) LAB_CHECK(changeSetting(store, name, *value));
  }
  if (auto file = options.value("nodes")) {
    LAB_TRY(text, readFile(*file));
    LAB_TRY(added, addNodesFromText(store, text));
    (void)added;
  }
  return {};
}

// A new state (or the one there, kept) with its CA; prints the CA certificate's path, which lab
// client builds compile in.
Result<> init(const CommandOptions& options, std::ostream& out) {
  LAB_TRY(stateDir, options.required("state"));
  // Opened just for its effect of making the store or proving that the existing one opens; the
  // handle is gone again before the TLS identity is handled.
  if (auto store = Store::open(stateDir); !store) return fail(store.error());
  LAB_TRY(tls, ensureTlsIdentity(stateDir, options.values("san")));
  out << tls.caCertificate.string() << '\n';
  return {};
}

Result<> serve(const CommandOptions& options, std::ostream& out) {
  LAB_TRY(stateDir, options.required("state"));
  // Has to come before Store::open, which init relies on to make a state; in the other order the
  // check would find the state it was meant to miss.
  if (!options.has("init")) LAB_CHECK(requireState(stateDir));
  {
    // This store lives only until the end of the block. The server is given the folder, not this
    // object, so the options are written and the handle released before the server exists.
    LAB_TRY(store, Store::open(stateDir));
    LAB_CHECK(applyServeOptions(options, store));
  }
  LAB_TRY(tls, ensureTlsIdentity(stateDir, options.values("san")));
  ServerConfig config{stateDir, {}, tls, systemSeconds, !options.has("quiet")};
  for (const std::string& text : options.values("listen")) {
    LAB_TRY(address, parseListenAddress(text));
    config.listen.push_back(address);
  }
  LAB_TRY(server, HttpsServer::create(config));
  auto ports = server->ports();
  // Ports and listen addresses are paired by index, so the server must report its ports in the
  // order of config.listen. The number printed is the one the server reports, not the text of the
  // option.
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& host = config.listen[i].host;
    bool v6 = host.find(':') != std::string::npos;
    out << "listening https://" << (v6 ? "[" + host + "]" : host) << ':' << ports[i] << '\n';
  }
  // The flush matters: run() blocks next, and a program waiting on a pipe for this line would
  // otherwise see nothing while the text sits in the buffer.
  out << "ready" << std::endl;
  // A test that closes its end of the log pipe must not kill the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Must precede run(), which does not return until the server is stopped.
  server->stopOnSignals();
  server->run();
  return {};
}

int runServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (asksForHelp(args)) {
    out << "usage: " << serveSynopsis << '\n';
    return 0;
  }
  auto options = CommandOptions::parse(args, serveValued, {"quiet", "init"});
  if (!options) return usageError(err, "serve", options.error().text(), serveSynopsis);
  if (!options->has("state")) return usageError(err, "serve", "option --state is required", serveSynopsis);
  if (options->values("listen").empty()) {
    return usageError(err, "serve", "option --listen is required", serveSynopsis);
  }
  if (auto served = serve(*options, out); !served) return failure(err, "serve", served.error());
  return 0;
}

int runInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (asksForHelp(args)) {
    out << "usage: " << initSynopsis << '\n';
    return 0;
  }
  auto options = CommandOptions::parse(args, {"state", "san"}, {});
  if (!options) return usageError(err, "init", options.error().text(), initSynopsis);
  if (!options->has("state")) return usageError(err, "init", "option --state is required", initSynopsis);
  if (auto done = init(*options, out); !done) return failure(err, "init", done.error());
  return 0;
}

int runAdmin(const AdminCommand& command, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err) {
  if (asksForHelp(args)) {
    out << "usage: " << synopsis(command) << '\n';
    return 0;
  }
  // Copied because the command table is const; "state" is added here so that the admin commands
  // need not list it themselves.
  std::set<std::string> valued = command.valued;
  valued.insert("state");
  auto options = CommandOptions::parse(args, valued, command.flags);
  if (!options) return usageError(err, command.name, options.error().text(), synopsis(command));
  auto stateDir = options->required("state");
  if (!stateDir) return usageError(err, command.name, stateDir.error().text(), synopsis(command));
  // The check is optional and sees just the options, before the state folder is looked at. Bad
  // arguments thus give status 2 even when the folder holds no state, which on its own gives
  // status 1.
  if (command.check) {
    if (auto checked = command.check(*options); !checked) {
      return usageError(err, command.name, checked.error().text(), synopsis(command));
    }
  }
  if (auto exists = requireState(*stateDir); !exists) return failure(err, command.name, exists.error());
  auto store = Store::open(*stateDir);
  if (!store) return failure(err, command.name, store.error());
  if (auto done = command.run(*options, *store, out); !done) return failure(err, command.name, done.error());
  return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printUsage(out);
    return 0;
  }
  // Drops the command word, which the option parser would otherwise collect as a positional
  // argument.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "serve") return runServe(rest, out, err);
  if (args[0] == "init") return runInit(rest, out, err);
  // Admin commands are matched after the two built-in words, so a table entry named "serve" or
  // "init" would never be reached.
  for (const AdminCommand& command : adminCommands()) {
    if (args[0] == command.name) return runAdmin(command, rest, out, err);
  }
  err << "velmo-lab-backend: unknown command \"" << args[0] << "\"\n";
  printUsage(err);
  return 2;
}

}  // namespace velmo::lab
