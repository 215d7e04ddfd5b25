// Windows-1252 <-> UTF-8. The files of the automation software, the host
// messages and the receipts are Windows-1252 (one byte per column); the
// source, the GUI and the log are UTF-8.
#pragma once

#include <string>
#include <string_view>

// Characters without a Windows-1252 form become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);
