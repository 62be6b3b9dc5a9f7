/*
 * Scans one folder of PEM files and deletes those whose certificate subject carries the given
 * common name. DeleteByCommonName filters entries by file type, CommonName loads the first
 * certificate of a file, and ReadCommonName extracts the name to compare.
 */
#include "platform/certstore/certstore.h"

#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::certstore {

namespace {

// Only a CN without embedded NULs and in plain text can equal a name.
bool ReadCommonName(X509* cert, std::string* name) {
  X509_NAME* subject = X509_get_subject_name(cert);
  if (subject == nullptr) return false;
  const int first = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  // The second search resumes after the first hit, so a subject with two common names is refused
  // rather than matched on one of them.
  if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, first) >= 0) return false;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first));
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return false;
  name->assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  // The name is already assigned when this returns false, so callers must test the result before
  // using it.
  return name->find('\0') == std::string::npos;
}

}  // namespace

bool CommonName(const std::string& path, std::string* name) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (cert == nullptr) return false;
  const bool ok = ReadCommonName(cert, name);
  X509_free(cert);
  return ok;
}

Status DeleteByCommonName(const std::string& root, const std::string& name,
                          std::vector<std::string>* deleted) {
  deleted->clear();
  if (name.empty()) return {};
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) {
    // A missing folder counts as an empty store.
    if (errno == ENOENT) return {};
    return Status{false, "certificate store " + root + ": " + std::strerror(errno)};
  }
  Status status;
  while (const dirent* entry = readdir(dir)) {
    const std::string path = root + "/" + entry->d_name;
    struct stat st;
    // lstat examines a link itself, so a symlink to a certificate is skipped, as are "." and "..".
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string cn;
    if (!CommonName(path, &cn) || cn != name) continue;
    if (unlink(path.c_str()) == 0) {
      deleted->push_back(path);
    } else {
      // The scan goes on after a failure; the status keeps the last one, while *deleted still
      // lists what was removed.
      status = Status{false, "certificate " + path + ": " + std::strerror(errno)};
    }
  }
  closedir(dir);
  return status;
}

}  // namespace platform::certstore
