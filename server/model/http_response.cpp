/*
 * Builds the API's reply envelopes and writes them as JSON text. Ok and Fail fill an HttpResponse;
 * ToJSON turns it into a tree and String into the body, both with the same tests for the optional
 * parts, so a change to one must be made in the other. OkBody skips the record for data that is
 * already text.
 */
#include "server/model/http_response.h"

#include <utility>

namespace model {

std::string HttpError::String() const {
  return JSONText(nlohmann::ordered_json{{"code", Code}, {"msg", Msg}});
}

HttpResponse HttpResponse::Ok(nlohmann::ordered_json data) {
  HttpResponse r;
  r.Result = true;
  r.Data = std::move(data);
  return r;
}

HttpResponse HttpResponse::Fail(const model::Error& error) {
  HttpResponse r;
  r.Error = HttpError{error.code(), error.msg()};
  return r;
}

nlohmann::ordered_json HttpResponse::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["result"] = Result;
  // A Params set to null or to an array is left out just like an empty object.
  if (Params.is_object() && !Params.empty()) j["params"] = Params;
  if (Data) j["data"] = *Data;
  if (Error) j["error"] = {{"code", Error->Code}, {"msg", Error->Msg}};
  return j;
}

// The same text as JSONText(ToJSON()), written part by part: ToJSON would copy the data.
std::string HttpResponse::String() const {
  std::string out = Result ? "{\"result\":true" : "{\"result\":false";
  if (Params.is_object() && !Params.empty()) out.append(",\"params\":").append(JSONText(Params));
  if (Data) out.append(",\"data\":").append(JSONText(*Data));
  if (Error) {
    out.append(",\"error\":")
        .append(JSONText(nlohmann::ordered_json{{"code", Error->Code}, {"msg", Error->Msg}}));
  }
  out.push_back('}');
  return out;
}

std::string OkBody(std::string_view data) {
  std::string out;
  // The fixed text takes 23 bytes, 22 before the data and 1 after it, so 24 spares a second
  // allocation.
  out.reserve(24 + data.size());
  out.append("{\"result\":true,\"data\":").append(data).push_back('}');
  return out;
}

}  // namespace model
