// A loaded shared library whose exports are looked up by name at each call.
#ifndef SERVER_SERVICE_M2M_MODULE_H_
#define SERVER_SERVICE_M2M_MODULE_H_

#include <memory>
#include <string>

#include "server/base/error.h"

namespace service::m2m {

class Module {
 public:
  virtual ~Module() = default;  // unloads the library
  // The export's address, or nullptr with *error set.
  virtual void* Symbol(const char* name, std::string* error) = 0;
};

// Loads the library at an absolute path (a relative one is refused, so no search path and no
// working directory can put another library in its place).
model::Error OpenModule(const std::string& path, std::unique_ptr<Module>* out);

// <the program's own folder>/libs/m2m.so.
model::Error DefaultLibraryPath(std::string* path);

}  // namespace service::m2m

#endif  // SERVER_SERVICE_M2M_MODULE_H_
