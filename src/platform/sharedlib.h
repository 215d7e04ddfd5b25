// Shared libraries loaded at run time (dlopen): open, look a name up, close,
// and the version a library's file name carries.
#pragma once

#include <string>

namespace platform {

// Owns one loaded library; closed with the object.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() { Close(); }

  // Loads the file with every symbol bound now and kept to itself. False
  // with the loader's text in *error and the system error in *errnum.
  bool Open(const std::string& path, std::string* error, int* errnum);
  // The address of an exported name, or null.
  void* Symbol(const char* name) const;
  void Close();
  bool is_open() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// The four parts of a library's version, from the name of the file the path
// finally names ("X.so" -> "X.so.5.0.2" gives 5, 0, 2, 0). False when the
// name carries no version.
bool LibraryVersion(const std::string& path, int version[4]);

// The process's current directory, and a change of it; false with the
// system error in *errnum.
std::string CurrentDir();
bool ChangeDir(const std::string& dir, int* errnum);

}  // namespace platform
