// The texts that name this build of the terminal: product, description, file
// and product versions, the legal notice and the date of its sources, as the
// about box shows them and the start-up banner logs them. They come from the build
// (CMake's project version), so every binary says what it is.
#pragma once

struct VersionInfo {
  const char* product_name;      // "Sistema Quorvian"
  const char* file_description;  // "Zoltara - Sistema PDV"
  const char* file_version;      // "5.0.0.0"
  const char* product_version;   // "5.0"
  const char* legal_copyright;
  // When the sources were last changed (the changelog's date, so that two
  // builds of the same sources are the same), as the compiler writes its
  // date and time: "Dec 13 2026", "15:00:00".
  const char* build_date;
  const char* build_time;
};
const VersionInfo& BuildVersion();

// What precedes the file version inside every executable that links this
// module ("@(#)zolt-pdv 5.0.0.0", ended by a zero byte), so that the version
// of an executable on disk can be read without running it: the update
// compares the published version with the installed files', and the
// publishing script refuses an executable built as another version.
constexpr const char VERSION_MARK[] = "@(#)zolt-pdv ";
