#pragma once
// A throwaway PostgreSQL cluster for one test process: initdb into a temporary folder, a server on a
// free loopback port with its socket in that folder, stopped and removed at the end.

#include <string>
#include <vector>

namespace server_testing {

class PgCluster {
 public:
  // Started on first use; throws when PostgreSQL is missing or will not start.
  static PgCluster& Shared();
  // Stops the shared cluster when one was started.
  static void StopShared();

  ~PgCluster();
  // A URL whose connections work in a fresh, empty schema.
  std::string FreshSchemaUrl();

 private:
  PgCluster();
  std::string _dir;
  std::string _bin;
  int _port = 0;
  int _schemas = 0;
  bool _asPostgresUser = false;
  std::string BaseUrl() const;
  int Run(const std::string& tool, const std::vector<std::string>& args);
};

}  // namespace server_testing
