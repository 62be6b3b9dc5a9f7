// A stand-in for the machine's trusted root store: PEM certificate files directly under a root
// folder. Removal matches a certificate's subject common name exactly, byte for byte, so an empty
// name or a name with wildcard characters matches only itself.
#ifndef PLATFORM_CERTSTORE_CERTSTORE_H_
#define PLATFORM_CERTSTORE_CERTSTORE_H_

#include <string>
#include <vector>

namespace platform::certstore {

struct Status {
  bool ok = true;
  std::string message;
};

// Deletes each regular file under `root` (no symlinks, no subfolders) whose first certificate's
// subject has exactly one common name equal to `name`; *deleted gets their paths. An empty name
// deletes nothing. Files that are not PEM certificates are skipped.
Status DeleteByCommonName(const std::string& root, const std::string& name,
                          std::vector<std::string>* deleted);

// The subject common name of the first certificate in a PEM file; false when there is not
// exactly one.
bool CommonName(const std::string& path, std::string* name);

}  // namespace platform::certstore

#endif  // PLATFORM_CERTSTORE_CERTSTORE_H_
