#include "base/version.h"

// The build defines the versions; a build that does not (a tool compiling
// this file on its own) still links.
#ifndef ZOLT_FILE_VERSION
#define ZOLT_FILE_VERSION "0.0.0.0"
#endif
#ifndef ZOLT_PRODUCT_VERSION
#define ZOLT_PRODUCT_VERSION "0.0"
#endif
#ifndef ZOLT_BUILD_DATE
#define ZOLT_BUILD_DATE "Jan  1 1970"
#define ZOLT_BUILD_TIME "00:00:00"
#endif

namespace {

// The file version follows VERSION_MARK in the executable's bytes.
constexpr char kVersionText[] = "@(#)zolt-pdv " ZOLT_FILE_VERSION;
static_assert(sizeof VERSION_MARK == 14 && kVersionText[sizeof VERSION_MARK - 2] == ' ');

}  // namespace

const VersionInfo& BuildVersion() {
  static const VersionInfo info = {
      "Sistema Quorvian",
      "Zoltara - Sistema PDV",
      kVersionText + sizeof VERSION_MARK - 1,
      ZOLT_PRODUCT_VERSION,
      "Copyright © Zoltara. Todos os direitos reservados.",
      ZOLT_BUILD_DATE,
      ZOLT_BUILD_TIME,
  };
  return info;
}
