// Removal of an answer file that the automation software left for the
// terminal (price and dependent answers): tried up to 20 times, 250 ms
// apart, each failure logged, since the software may still hold it.
#pragma once

#include <string>

void DeleteAnswerFile(unsigned dwThread, const std::string& path);
