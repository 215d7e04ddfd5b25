// CRC-64 (Jones polynomial, reflected, initial value 0, no final XOR) and the
// executable checksum built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::uint64_t Crc64(const void* data, std::size_t length, std::uint64_t crc = 0);
// Sum, modulo 2^64, of the CRC-64 of each 512-byte block of the file, each
// block starting from 0. 0 when the file cannot be opened.
std::uint64_t ExecutableChecksum(const std::string& path);
