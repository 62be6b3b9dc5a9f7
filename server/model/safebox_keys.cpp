#include "server/model/safebox_keys.h"

#include <string>
#include <vector>

#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/records.h"

namespace model {

model::Error InitSafeboxClients(const std::string& path) {
  if (path.empty()) {
    logger::Info("Init safebox client from db failed: backup db path nil");  // no backup root yet
    return {};
  }
  db::Database handle;
  if (auto err = db::OpenSQLite(path, &handle)) return err;
  std::vector<SafeboxClient> clients;
  model::Error err =
      db::Find(handle.DB(), db::Query().Group("`uuid`").Order("`create_at` desc"), &clients);
  if (err) {
    handle.Close();
    return err;
  }
  for (const SafeboxClient& client : clients) {
    // A key that does not unwrap leaves that client without safebox; the others go on.
    (void)crypto::AddClient(client.UUID, client.Meyue);
  }
  handle.Close();
  return {};
}

}  // namespace model
