// Ids of background file jobs: "cp.", "mv." or "dec." followed by twelve letters and digits.
#ifndef SERVER_MODEL_TASK_ID_H_
#define SERVER_MODEL_TASK_ID_H_

#include <string>

namespace model {

// prefix + "." + 12 random characters of [0-9A-Za-z].
std::string GenTaskID(const std::string& prefix);

}  // namespace model

#endif  // SERVER_MODEL_TASK_ID_H_
