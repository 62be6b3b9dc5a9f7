// Filling the process's safebox key table (server/lib/crypto) from the stored safebox records.
#ifndef SERVER_MODEL_SAFEBOX_KEYS_H_
#define SERVER_MODEL_SAFEBOX_KEYS_H_

#include <string>

#include "server/base/error.h"

namespace model {

// Adds every stored safebox client's key to the key table, deleted records included, reading the
// backup database at path. Without a backup root (an empty path) it logs
// "Init safebox client from db failed: backup db path nil" and succeeds; a key text that does not
// unwrap is only logged (by AddClient). Fails when the backup database cannot be opened or read.
model::Error InitSafeboxClients(const std::string& path);

}  // namespace model

#endif  // SERVER_MODEL_SAFEBOX_KEYS_H_
