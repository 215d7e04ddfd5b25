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
