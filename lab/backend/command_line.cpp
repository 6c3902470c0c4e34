#include "lab/backend/command_line.hpp"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lab/backend/admin_commands.hpp"
#include "lab/backend/https_server.hpp"
#include "lab/backend/try.hpp"

namespace velmo::lab {
namespace {

const std::set<std::string> serveValued{"state",         "listen", "access-ttl",  "refresh-ttl",
                                        "refresh-grace", "nodes",  "probe-bytes", "san"};

std::string synopsis(const AdminCommand& command) {
  std::string text = std::string("velmo-lab-backend ") + command.name + " --state DIR";
  if (*command.usage) text += std::string(" ") + command.usage;
  return text;
}

void printUsage(std::ostream& err) {
  err << "usage: velmo-lab-backend serve --state DIR --listen HOST:PORT [--listen ...] [--access-ttl S]\n"
         "         [--refresh-ttl S] [--refresh-grace S] [--probe-bytes N] [--nodes FILE] [--san NAME ...]\n"
         "         [--quiet]\n"
         "       velmo-lab-backend init --state DIR [--san NAME ...]\n";
  for (const AdminCommand& command : adminCommands()) {
    err << "       " << synopsis(command) << '\n';
  }
}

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
  if (auto store = Store::open(stateDir); !store) return fail(store.error());
  LAB_TRY(tls, ensureTlsIdentity(stateDir, options.values("san")));
  out << tls.caCertificate.string() << '\n';
  return {};
}

Result<> serve(const CommandOptions& options, std::ostream& out) {
  LAB_TRY(stateDir, options.required("state"));
  if (options.values("listen").empty()) return fail("option --listen is required");
  {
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
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& host = config.listen[i].host;
    bool v6 = host.find(':') != std::string::npos;
    out << "listening https://" << (v6 ? "[" + host + "]" : host) << ':' << ports[i] << '\n';
  }
  out << "ready" << std::endl;
  // A test that closes its end of the log pipe must not kill the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  server->stopOnSignals();
  server->run();
  return {};
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "serve") {
    auto options = CommandOptions::parse(rest, serveValued, {"quiet"});
    if (!options) {
      err << "velmo-lab-backend serve: " << options.error().text() << '\n';
      return 2;
    }
    if (auto served = serve(*options, out); !served) {
      err << "velmo-lab-backend serve: " << served.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  if (args[0] == "init") {
    auto options = CommandOptions::parse(rest, {"state", "san"}, {});
    if (!options || !options->has("state")) {
      err << "velmo-lab-backend init: " << (options ? "option --state is required" : options.error().text())
          << "\nusage: velmo-lab-backend init --state DIR [--san NAME ...]\n";
      return 2;
    }
    if (auto done = init(*options, out); !done) {
      err << "velmo-lab-backend init: " << done.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  for (const AdminCommand& command : adminCommands()) {
    if (args[0] != command.name) continue;
    std::set<std::string> valued = command.valued;
    valued.insert("state");
    auto options = CommandOptions::parse(rest, valued, command.flags);
    auto stateDir = options ? options->required("state") : Result<std::string>(fail(options.error()));
    if (!stateDir) {
      err << "velmo-lab-backend " << command.name << ": " << stateDir.error().text() << '\n'
          << "usage: " << synopsis(command) << '\n';
      return 2;
    }
    auto store = Store::open(*stateDir);
    auto done = store ? command.run(*options, *store, out) : Result<>(fail(store.error()));
    if (!done) {
      err << "velmo-lab-backend " << command.name << ": " << done.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  err << "velmo-lab-backend: unknown command \"" << args[0] << "\"\n";
  printUsage(err);
  return 2;
}

}  // namespace velmo::lab
