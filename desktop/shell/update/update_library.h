// The update library as the desktop calls it: an interface over its four exports (tests give a
// fake), the library itself loaded by absolute path, and the progress callback it is handed.
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_LIBRARY_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_LIBRARY_H_

#include <QByteArray>
#include <QString>

// Codes of the library (0 success, 101 initialised before, 103 no update, 104 download failed,
// 105 package already present, 106 no update list could be read: the check failed). Each call
// blocks its thread; the library serialises them.
class UpdateLibrary {
 public:
  static constexpr int kNoUpdate = 103;
  static constexpr int kListUnreadable = 106;

  virtual ~UpdateLibrary() = default;
  // lib_skelder_initilize(params, updateCallback).
  virtual int initialize(const QByteArray& params) = 0;
  // lib_skelder_checkupdate(NULL, &text). When the library gave a text, *hasText is set and
  // *text holds it (read as its own count of UTF-16 units, then freed).
  virtual int check(QString* text, bool* hasText) = 0;
  // lib_skelder_beginupdate(): downloads what the last check selected.
  virtual int begin() = 0;
  // lib_skelder_cancelupdate().
  virtual int cancel() = 0;
};

// libSkelder.so loaded with dlopen; it stays loaded for the process (its threads and our
// callback outlive any one caller). A library that does not load answers 100 to initialise, 106
// to a check (it could not check) and 103 to everything else, after one log line.
class SkelderLibrary : public UpdateLibrary {
 public:
  // Empty `path`: "libSkelder.so" in the program's own folder.
  explicit SkelderLibrary(const QString& path = QString());
  int initialize(const QByteArray& params) override;
  int check(QString* text, bool* hasText) override;
  int begin() override;
  int cancel() override;

 private:
  using InitFn = int (*)(const char*, int (*)(const char*, const char*));
  using CheckFn = int (*)(const char*, char16_t**);
  using PlainFn = int (*)();
  using LenFn = unsigned int (*)(char16_t*);
  using FreeFn = void (*)(char16_t*);
  InitFn m_init = nullptr;
  CheckFn m_check = nullptr;
  PlainFn m_begin = nullptr;
  PlainFn m_cancel = nullptr;
  LenFn m_len = nullptr;
  FreeFn m_free = nullptr;
};

// The callback handed to the library: a download-status event with status 1 and a positive
// total becomes myvalue(trunc(complete * 100.0 / total)) of the current download thread; a
// new-version event is logged; everything else is dropped. Any thread; touches no widget.
extern "C" int updateCallback(const char* event, const char* json);

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_LIBRARY_H_
