// The texts that name this build of the terminal: product, description, file
// and product versions and the legal notice, as the about box shows them and
// the start-up banner logs the file version. They come from the build
// (CMake's project version), so every binary says what it is.
#pragma once

struct VersionInfo {
  const char* product_name;      // "Sistema Quorvian"
  const char* file_description;  // "Zoltara - Sistema PDV"
  const char* file_version;      // "5.0.0.0"
  const char* product_version;   // "5.0"
  const char* legal_copyright;
};
const VersionInfo& BuildVersion();

// What precedes the file version inside every executable that links this
// module ("@(#)zolt-pdv 5.0.0.0", ended by a zero byte), so that the version
// of an executable on disk can be read without running it: the update
// compares the published version with the installed files', and the
// publishing script refuses an executable built as another version.
constexpr const char VERSION_MARK[] = "@(#)zolt-pdv ";
