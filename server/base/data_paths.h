// Where the stored data lies: the backup root and the two database files. The configuration
// fills it (conf::CurrentPaths) and the model takes it from its caller, so neither of the two
// needs the other. The backup root moves while the server runs: fill one for each request, never
// once at start-up.
#ifndef SERVER_BASE_DATA_PATHS_H_
#define SERVER_BASE_DATA_PATHS_H_

#include <string>

namespace model {

struct DataPaths {
  std::string backup_root;  // the stored, virtual form ("\srv\b\"); "" when none is set
  std::string config_db;    // the configuration database file
  std::string backup_db;    // the backup database file; "" while there is no backup root
};

}  // namespace model

#endif  // SERVER_BASE_DATA_PATHS_H_
