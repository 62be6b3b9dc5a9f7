// Reading a backup or safebox record together with its device's Client (INNER JOIN on uuid), and
// the "IN (?, ...)" fragment for lists of uuids bound as values.
#ifndef SERVER_API_BACKUP_CLIENT_INFO_H_
#define SERVER_API_BACKUP_CLIENT_INFO_H_

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>
#include <string>
#include <vector>

#include "server/base/error.h"
#include "server/lib/db/mapper.h"
#include "server/model/records.h"

namespace api::backup {

// "(?,?,?)" for n values; "(NULL)" for none, which matches nothing.
std::string Placeholders(size_t n);

// The uuids as bound values.
std::vector<db::Value> Values(const std::vector<std::string>& uuids);

// Own (BackupClient or SafeboxClient) rows of `table` joined with tb_clients. `where` and `tail`
// are fixed SQL fragments (the tail may order by "newest", a device's latest create_at); `args`
// are bound to the "?" of `where`. Rows are grouped by uuid: each device once, with the record
// of its newest create_at (SQLite takes bare columns from the row of the one max()).
template <class Info, class Own>
model::Error ReadClientInfos(SQLite::Database& db, const std::string& table,
                             const std::string& where, const std::vector<db::Value>& args,
                             const std::string& tail, std::vector<Info>* out) {
  constexpr int kOwnColumns = 12;
  const std::string t = db::Quote(table);
  const std::string sql =
      "SELECT " + t + ".id, " + t + ".uid, " + t + ".uuid, " + t + ".dir, " + t + ".name, " + t +
      ".size, " + t + ".files, " + t + ".dirs, " + t + ".is_delete, " + t + ".create_at, max(" + t +
      ".create_at) AS newest, " + t +
      ".update_at, tb_clients.id, tb_clients.cuid, tb_clients.client, " +
      "tb_clients.client_name, tb_clients.display_name, tb_clients.dsp_name_index, " +
      "tb_clients.is_delete FROM " + t + " INNER JOIN tb_clients ON " + t +
      ".uuid = tb_clients.uuid" + (where.empty() ? "" : " WHERE " + where) + " GROUP BY " + t +
      ".uuid " + tail;
  // The own table's columns come first; create_at is the row of the newest, as max() picks it.
  model::Error err = db::QueryJoined<Info, Own, model::Client>(db, sql, args, kOwnColumns, out);
  for (Info& info : *out) static_cast<model::Client&>(info).UUID = info.Own::UUID;
  return err;
}

}  // namespace api::backup

#endif  // SERVER_API_BACKUP_CLIENT_INFO_H_
