// A stand-in for the firewall's named rules: one JSON file "<root>/rules.json" holding an array
// of rule objects, each with a text "name" (other fields are kept as they are). Writers replace
// the file in one step (temporary file, rename).
#ifndef PLATFORM_FIREWALL_FIREWALL_H_
#define PLATFORM_FIREWALL_FIREWALL_H_

#include <string>

namespace platform::firewall {

struct Status {
  bool ok = true;
  std::string message;  // names the file and the problem
};

// Deletes every rule whose name is exactly `name`; *deleted gets how many. A missing file or
// folder holds no rules. A file that is not such an array is reported and left untouched.
Status DeleteRule(const std::string& root, const std::string& name, int* deleted);

}  // namespace platform::firewall

#endif  // PLATFORM_FIREWALL_FIREWALL_H_
