/*
 * Builds ids from random text alone, without checking for earlier duplicates.
 */
#include "server/model/task_id.h"

#include "server/utils/utils.h"

namespace model {

std::string GenTaskID(const std::string& prefix) { return prefix + "." + utils::RandomString(12); }

}  // namespace model
