// Identity of the terminal: the system serial number computed from the
// processor, the volume and the network adapters; the registry key that keeps
// the terminal serial number, the store's CNPJ, the terminal code and the
// start/stop stamps; and the identity globals read from it at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/identity.h"

// ReadRegistry fills Settings().gszCNPJ (at most 22 characters; the setting
// [Misc] CNPJ read later replaces it), Settings().gszSerialNumber (at most 49
// characters: the registry SerialNumber when present, else the system serial
// number) and Settings().gszCodPosReg of base/state.h, and reads the machine
// GUID (made up for the run when it cannot be read).

// POS_iSerialNumber result when the volume of the executable cannot be read.
constexpr int POS_SERIAL_NOVOLUME = -9;

// Path of the registry key file in the terminal's directory.
std::string RegistryPath();

// Reads the registry key into the identity globals, logging every value
// found; 1 when any value was read, else 0.
int ReadRegistry(unsigned dwThread);

// Registry stamp status: 1 start, 2 stop.
constexpr int STATUS_START = 1;
constexpr int STATUS_STOP = 2;
// Stamps the registry key with the start or stop of the terminal.
void SaveCurrentStatus(unsigned dwThread, int status);

// The system serial number (16 characters), computed once per process; at
// most max_len characters are copied. 0, or -9 when the volume information
// cannot be read (out is then empty).
int POS_iSerialNumber(std::size_t max_len, std::string* out);

// The hardware addresses of up to 5 network adapters, "%02X:..:%02X" each,
// separated by single blanks.
std::string AdapterAddresses();

// The machine's identification as the about box's "Id. do Sistema" shows
// it: "name: value\n" per property, "MAC Address: " and the adapters, then
// "\nCPU String: " and the values joined without separators.
std::string SystemIdText(const std::vector<platform::MachineProperty>& properties, const std::string& adapters);

// What the system serial number is computed from.
struct SerialInputs {
  platform::CpuInfo cpu;
  std::uint32_t volume_serial = 0;
  std::string adapters;        // as AdapterAddresses gives them
  bool have_os_version = false;
  unsigned os_major = 0;
  unsigned os_minor = 0;
};
// The serial number for these inputs, logging each step as the start-up log
// shows it: "%1X%1X%07.7s%07.7s" with the OS major and minor version (each
// kept to its low hexadecimal digit) and the two base-36 hash halves.
std::string SerialNumberFrom(unsigned dwThread, const SerialInputs& in);
// Base-36 text of a number (digits 0-9 then A-Z, no leading zeros; 0 gives
// an empty text).
std::string Base36(std::uint32_t value);
// Forgets the computed serial number (tests).
void ResetSerialNumberCache();
