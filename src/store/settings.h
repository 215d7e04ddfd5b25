// Settings: (section, key) text pairs with defaults, kept in table files_ini,
// with the legacy fallback to the scrambled INI file file000.pos when a thread
// has no database connection.
#pragma once

#include <string>

// Copies the value (or the default) into out; returns its length, `size`
// when the default was used, 0 without value and default.
int POS_dwGetProfileString(unsigned dwThread, const char* section, const char* key, const char* def, char* out,
                           int size, const char* file);
unsigned POS_uiGetProfileInt(unsigned dwThread, const char* section, const char* key, int def, const char* file);
int POS_WriteProfileString(unsigned dwThread, const char* section, const char* key, const char* value,
                           const char* file);
int POS_WriteProfileInt(unsigned dwThread, const char* section, const char* key, int value, const char* file);
// "section: key=value\r" for every row that fits in size; returns the length.
int POS_dwGetPrivateProfile(unsigned dwThread, char* buffer, int size);

// Path of the legacy settings file (terminal directory + "file000.pos").
std::string SettingsFile();
// Convenience: the value or the default as a string.
std::string GetProfileString(unsigned dwThread, const char* section, const char* key, const char* def,
                             int size = 1024);
