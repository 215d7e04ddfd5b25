/*
 * Deletes a file, retrying until it no longer exists.
 */
#include "base/answerfile.h"

#include <cerrno>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/fs.h"

void DeleteAnswerFile(unsigned dwThread, const std::string& path) {
  Log(dwThread, "Sending response file to recycle bin!");
  for (int attempt = 1; attempt <= 20; ++attempt) {
    platform::POS_iDeleteFile(path);
    // Success is judged by the file being gone, not by what the delete call reports.
    if (!platform::FileExists(path)) return;
    Log(dwThread, "ERROR : Deleting response file (%d), try:%d!", errno, attempt);
    platform::SleepMs(250);
  }
}
