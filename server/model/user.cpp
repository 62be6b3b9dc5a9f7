/*
 * Turns session records into JSON and back. ToJSON and AppendJSON write the same text by separate
 * routes, so a new field must go into both at the same position, and into ReadUser. The readers
 * work on a copy and assign it only after every key was read, so a failed read leaves the caller's
 * record unchanged.
 */
#include "server/model/user.h"

#include "server/base/json_fields.h"
#include "server/model/http_response.h"

namespace model {

nlohmann::ordered_json User::ToJSON() const {
  // Filled in place: a brace list would build each pair as an array first (this runs for every
  // sign-in answer).
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The ordered object is a vector of pairs underneath. emplace_back skips the search for an equal
  // key that normal insertion makes, so the keys here must be distinct.
  auto& o = j.get_ref<nlohmann::ordered_json::object_t&>();
  // Matches the number of fields below, so the vector does not grow while it is filled.
  o.reserve(12);
  o.emplace_back("id", ID);
  o.emplace_back("uid", UserID);
  o.emplace_back("uuid", UUID);
  o.emplace_back("nickname", Nickname);
  o.emplace_back("email", Email);
  o.emplace_back("phone", Phone);
  o.emplace_back("avatar", Avatar);
  o.emplace_back("remark", Remark);
  o.emplace_back("admin", Admin);
  o.emplace_back("login_client", LoginClient);
  o.emplace_back("login_at", LoginAt);
  o.emplace_back("create_at", CreateAt);
  return j;
}

// The literals carry the punctuation: the first opens the object and each later one starts with
// the comma. With ID 7 and UserID "u1" the text begins {"id":7,"uid":"u1".
void User::AppendJSON(std::string* out) const {
  // Every sign-in and "access" answer carries one.
  out->append("{\"id\":");
  AppendJSONInt(ID, out);
  out->append(",\"uid\":");
  AppendJSONString(UserID, out);
  out->append(",\"uuid\":");
  AppendJSONString(UUID, out);
  out->append(",\"nickname\":");
  AppendJSONString(Nickname, out);
  out->append(",\"email\":");
  AppendJSONString(Email, out);
  out->append(",\"phone\":");
  AppendJSONString(Phone, out);
  out->append(",\"avatar\":");
  AppendJSONString(Avatar, out);
  out->append(",\"remark\":");
  AppendJSONString(Remark, out);
  out->append(",\"admin\":");
  AppendJSONInt(Admin, out);
  out->append(",\"login_client\":");
  AppendJSONString(LoginClient, out);
  out->append(",\"login_at\":");
  AppendJSONInt(LoginAt, out);
  out->append(",\"create_at\":");
  AppendJSONInt(CreateAt, out);
  out->push_back('}');
}

std::string User::String() const {
  try {
    return JSONText(ToJSON());
  } catch (...) {
    return "{}";
  }
}

Error ReadUser(const nlohmann::json& obj, User* out) {
  if (!obj.is_object()) return Error::Plain(std::string("user record is ") + obj.type_name());
  // Starting from the current record is what lets a missing key keep its old value.
  User u = *out;
  // The list is built completely before the loop starts, so all the reads run even if an early one
  // fails; the error returned is the first in key order.
  for (Error e :
       {ReadField(obj, "id", &u.ID), ReadField(obj, "uid", &u.UserID),
        ReadField(obj, "uuid", &u.UUID), ReadField(obj, "nickname", &u.Nickname),
        ReadField(obj, "email", &u.Email), ReadField(obj, "phone", &u.Phone),
        ReadField(obj, "avatar", &u.Avatar), ReadField(obj, "remark", &u.Remark),
        ReadField(obj, "admin", &u.Admin), ReadField(obj, "login_client", &u.LoginClient),
        ReadField(obj, "login_at", &u.LoginAt), ReadField(obj, "create_at", &u.CreateAt)}) {
    if (e) return e;
  }
  *out = std::move(u);
  return Error();
}

Error ReadM2M(const nlohmann::json& obj, M2M* out) {
  if (!obj.is_object()) return Error::Plain(std::string("m2m record is ") + obj.type_name());
  M2M m = *out;
  // Unlike ReadUser, this stops at the first key that fails.
  if (Error e = ReadField(obj, "sid", &m.Sid)) return e;
  if (Error e = ReadField(obj, "domain", &m.Domain)) return e;
  *out = std::move(m);
  return Error();
}

}  // namespace model
