// The management APIs' calls to the maker's cloud (v2 base): the signed values every call
// carries, and the one way their replies {"result", "data", "error"} are judged.
#ifndef SERVER_API_BACKUP_CLOUD_H_
#define SERVER_API_BACKUP_CLOUD_H_

#include <nlohmann/json.hpp>
#include <string>

#include "server/base/error.h"
#include "server/utils/utils.h"

namespace api::backup {

// The log texts of one call; each is a format taking the values named, or null for no line.
struct CloudLog {
  const char* response;   // (status, body): every reply
  const char* unmarshal;  // (parse error): a 200 whose body does not parse
  const char* refused;    // (code, msg): "result" false
  const char* status;     // (status, body): any status but 200
};

// "appid", "nonce", "sign" and "sn" = this PC's serial number.
utils::Values CloudValues();

// The v2 address of an endpoint ("nas/client/info").
std::string CloudURL(const std::string& endpoint);

// Judges a reply: 200 with "result" true is success (*data, when given, gets "data"); "result"
// false gives the cloud's own code and message; a body that does not parse gives -40000 with
// the parse error's text; any other status -40000 "Http error: <status>".
model::Error ReadCloudReply(long status, const std::string& body, const CloudLog& log,
                            nlohmann::json* data = nullptr);

// POSTs the values as a form and judges the reply; a transport failure is -40000 with its text.
model::Error PostCloudForm(const std::string& endpoint, const utils::Values& values,
                           const CloudLog& log);

}  // namespace api::backup

#endif  // SERVER_API_BACKUP_CLOUD_H_
