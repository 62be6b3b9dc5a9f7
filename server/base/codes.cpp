/*
 * Builds the error texts that carry a value, and the two error objects that file operations share.
 * The text builders only join strings and escape nothing; escaping is left to the JSON writer.
 */
#include "server/base/codes.h"

namespace model {

std::string InvalidParamText(std::string_view name) {
  return "Invalid param '" + std::string(name) + "'";
}

std::string InvalidSessionText(std::string_view token) {
  return "Invalid session '" + std::string(token) + "'";
}

std::string HttpStatusText(int status) { return "Http error: " + std::to_string(status); }

std::string TooManyWebsocketsText(int count) {
  return "Too many websocket connections: " + std::to_string(count);
}

std::string TooManyDecryptJobsText(size_t count) {
  return "Too many decrypt jobs: " + std::to_string(count);
}

std::string AvatarTooLargeText(size_t limit) {
  return "Avatar file too large: more than " + std::to_string(limit) + " bytes";
}

std::string ThumbTooLargeText(size_t limit) {
  return "Thumb file too large: more than " + std::to_string(limit) + " bytes";
}

std::string TooManyFormPartsText(size_t limit) {
  return "Too many form parts: more than " + std::to_string(limit);
}

std::string PartHeaderTooLargeText(size_t limit) {
  return "Form part header too large: more than " + std::to_string(limit) + " bytes";
}

// Built on InvalidParamText, so a change to that wording changes this text and ServerFolderText
// too.
std::string ReservedNameText(std::string_view name) {
  return InvalidParamText(name) + ": a name of the server's own part-file form";
}

std::string ServerFolderText(std::string_view name) {
  return InvalidParamText(name) + ": a folder of the server's own";
}

Error InvalidParam(std::string_view name) { return Error::Plain(InvalidParamText(name)); }

// The static is built on the first call, which C++ guarantees to happen once even with several
// threads, and the reference stays valid until the program's static objects are destroyed.
const Error& ErrFileNotFound() {
  static const Error kErr(kCodeNotFound, kMsgFileNotFound);
  return kErr;
}

const Error& ErrFileInUse() {
  static const Error kErr(kCodeFileInUse, kMsgFileInUse);
  return kErr;
}

}  // namespace model
