/*
 * Opens a shared library by absolute path and ties its handle to a Module object, whose
 * destruction closes it. Addresses obtained from Symbol must therefore not be used after the
 * Module is gone.
 */
#include "server/service/m2m/module.h"

#include <dlfcn.h>

#include "server/utils/utils.h"

namespace service::m2m {

namespace {

class DlModule : public Module {
 public:
  explicit DlModule(void* handle) : handle_(handle) {}
  ~DlModule() override { dlclose(handle_); }
  DlModule(const DlModule&) = delete;
  DlModule& operator=(const DlModule&) = delete;

  void* Symbol(const char* name, std::string* error) override {
    // Clears any older error, so the text read after a failed dlsym belongs to this lookup. A
    // symbol may also be null without an error, hence the fallback text.
    dlerror();
    void* p = dlsym(handle_, name);
    if (p == nullptr) {
      const char* why = dlerror();
      *error = why ? why : std::string("export ") + name + " is null";
    }
    return p;
  }

 private:
  void* handle_;
};

}  // namespace

model::Error OpenModule(const std::string& path, std::unique_ptr<Module>* out) {
  if (path.empty() || path.front() != '/') {
    return model::Error::Plain("library path is not absolute: " + path);
  }
  dlerror();
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols out of later loads.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return model::Error::Plain(why ? why : "dlopen failed: " + path);
  }
  *out = std::make_unique<DlModule>(handle);
  return {};
}

model::Error DefaultLibraryPath(std::string* path) {
  std::string dir;
  if (model::Error e = utils::Pwd(&dir)) return e;
  *path = utils::JoinPath(dir, "libs/m2m.so");
  return {};
}

}  // namespace service::m2m
