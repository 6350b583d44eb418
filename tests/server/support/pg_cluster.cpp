/*
 * Sets up a PostgreSQL cluster in a temporary folder, runs its server on a loopback port and hands
 * out URLs that each lead to a new schema. One instance, built on first use, sits in a static slot
 * for the whole process. Its command line tools go through one helper that adds the user switch
 * and logs into the cluster folder. The folder and its owner must be settled before initdb, and
 * initdb must succeed before the server starts.
 */
#include "pg_cluster.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "process.h"

namespace server_testing {

namespace {

// The static is destroyed at normal process exit, so a cluster that StopShared did not stop is
// stopped then.
std::unique_ptr<PgCluster>& SharedSlot() {
  static std::unique_ptr<PgCluster> cluster;
  return cluster;
}

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed before the port is used, so another process can take it in between; the constructor
// retries for that reason.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

std::string FindBinDir() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // With the error code a missing folder gives an empty loop instead of an exception, and ends in
  // the message below.
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    if (std::filesystem::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
  }
  if (found.empty()) throw std::runtime_error("PostgreSQL server binaries not found under /usr/lib/postgresql");
  // Versions compare as numbers: as text "9" would sort after "16" and the older server would win.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.back().string();
}

}  // namespace

PgCluster& PgCluster::Shared() {
  auto& slot = SharedSlot();
  // If the constructor throws, the slot stays empty and the next call tries again.
  if (!slot) slot.reset(new PgCluster());
  return *slot;
}

void PgCluster::StopShared() { SharedSlot().reset(); }

PgCluster::PgCluster() {
  _bin = FindBinDir();
  // mkdtemp writes the final name into this buffer, so it has to be a modifiable array.
  char tmpl[] = "/tmp/orebound-pg-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  _dir = tmpl;
  // initdb refuses to run as root: the cluster then belongs to the postgres system user.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) throw std::runtime_error("running as root and there is no postgres user");
    if (chown(_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    // Must be set before the first Run, which from then on goes through runuser.
    _asPostgresUser = true;
  }
  // When this throws the destructor does not run, so the folder and the log named in the message
  // remain.
  if (Run("initdb", {"-D", _dir + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync",
                     "--no-instructions"}) != 0)
    throw std::runtime_error("initdb failed; see " + _dir + "/log");
  for (int attempt = 0; attempt < 5; ++attempt) {
    _port = FreePort();
    const std::string opts = "-p " + std::to_string(_port) + " -k " + _dir +
                             " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
    // -w makes pg_ctl wait until the server is up, for at most 30 seconds; a failed start gets a
    // newly picked port.
    if (Run("pg_ctl", {"-D", _dir + "/data", "-l", _dir + "/server.log", "-w", "-t", "30", "-o", opts, "start"}) == 0)
      return;
  }
  throw std::runtime_error("PostgreSQL did not start; see " + _dir + "/server.log");
}

PgCluster::~PgCluster() {
  // An immediate stop skips the shutdown checkpoint, which is fine for data about to be deleted;
  // -w keeps the removal from starting under a running server.
  Run("pg_ctl", {"-D", _dir + "/data", "-m", "immediate", "-w", "stop"});
  // The error code keeps remove_all from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(_dir, ec);
}

int PgCluster::Run(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (_asPostgresUser) argv = {"runuser", "-u", "postgres", "--"};
  argv.push_back(_bin + "/" + tool);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, _dir + "/log");
}

std::string PgCluster::BaseUrl() const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(_port) + "/postgres";
}

std::string PgCluster::FreshSchemaUrl() {
  // Process 4242 gets t4242_1, then t4242_2; the leading letter lets the name stand unquoted in
  // SQL.
  const std::string schema = "t" + std::to_string(getpid()) + "_" + std::to_string(++_schemas);
  PGconn* c = PQconnectdb(BaseUrl().c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // Copied first, because PQfinish frees the connection's message.
    const std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot reach the test cluster: " + msg);
  }
  PGresult* r = PQexec(c, ("CREATE SCHEMA " + schema).c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("CREATE SCHEMA failed");
  // %3D is an encoded "=", so the server receives the option -csearch_path=t4242_1.
  return BaseUrl() + "?options=-csearch_path%3D" + schema;
}

}  // namespace server_testing
