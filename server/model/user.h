// The account user of a session as the cloud returns it, and the remote-connectivity session
// that the cloud may hand over with it. The server keeps no user table of its own.
#ifndef SERVER_MODEL_USER_H_
#define SERVER_MODEL_USER_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "server/base/error.h"

namespace model {

struct User {
  int64_t ID = 0;           // "id"
  std::string UserID;       // "uid": the id used for folders, records and events
  std::string UUID;         // "uuid": the client device of the sign-in
  std::string Nickname;     // "nickname"
  std::string Email;        // "email"
  std::string Phone;        // "phone"
  std::string Avatar;       // "avatar"
  std::string Remark;       // "remark"
  int8_t Admin = 0;         // "admin": 1 = the administrator, the account the PC is bound to
  std::string LoginClient;  // "login_client": "server" = the desktop program on this PC
  int64_t LoginAt = 0;      // "login_at", Unix seconds
  int64_t CreateAt = 0;     // "create_at", Unix seconds

  bool IsAdmin() const { return Admin == 1; }
  bool IsPCServer() const { return LoginClient == "server"; }

  nlohmann::ordered_json ToJSON() const;  // keys in the order above
  // Appends the text JSONText(ToJSON()) gives, without building the JSON value.
  void AppendJSON(std::string* out) const;
  std::string String() const;  // JSON text, "{}" when it cannot be written
};

// Reads the user's keys out of a JSON object (other keys are ignored). A missing key keeps the
// field's value; a key of the wrong kind or range fails, as does a value that is not an object.
Error ReadUser(const nlohmann::json& obj, User* out);

struct M2M {
  std::string Sid;     // "sid"
  std::string Domain;  // "domain"
};

Error ReadM2M(const nlohmann::json& obj, M2M* out);

}  // namespace model

#endif  // SERVER_MODEL_USER_H_
