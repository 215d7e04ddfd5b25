// Files the terminal leaves for other software, and the copies between record
// files: the interface file of an authorization (for the pharmacy's back
// office), the terminal identification file written at initialization, the
// daily movement file of the Rarurizi chain handed to the chain's transfer
// program, and CopyFile/AppendFile. The files are Windows-1252 bytes; texts
// come from the records as stored.
#pragma once

#include <string>

#include "base/records.h"

// Writes "<Interface dir>/%08lu.txt" for the host NSU of the context, with one
// line per FILE_PRD record of the context's POS NSU and class. Best effort:
// failures are logged.
void GenerateFile(unsigned dwThread);
// The same for a stored transaction (its host NSU, POS NSU and class).
void GenerateFile(unsigned dwThread, const LotRec& trans);

// Writes "POS_%08.8s.TXT" (terminal code) in the terminal's directory:
// terminal code, CNPJ, serial number and, while connected, the local address
// of the host connection. Best effort.
void WriteTerminalIdFile(unsigned dwThread);
// Where the identification file takes the local address of the host
// connection from ("" while none); by default the socket of the thread's
// message channel. Tests install their own; null restores the default.
void SetHostLocalAddressSource(std::string (*source)(unsigned dwThread));

// Copies every record of `source` to the same record number of `target`,
// which is emptied first. 0, -1 (read error) or -2 (write error).
int CopyFile(unsigned dwThread, int target, int source, int recordSize, void* buffer);
// Appends every record of `source` after the records of `target`.
// 0, -1 (read error) or -2 (write error).
int AppendFile(unsigned dwThread, int target, int source, int recordSize, void* buffer);

// Adds the approved products of the transaction to the day's movement file
// "<DiretorioRarurizi>/MD14<dd><mm>.<store>" and runs the chain's transfer
// program. 0, or 1 when a product record could not be read.
int iGravaMPRarurizi(unsigned dwThread, const LotRec& trans);

// Where the chain's files are looked for: its store file
// "RARURIZI/INI/LOJA.INI" and its transfer program "DEDIDEV/TRANSARQ", both
// under the terminal's directory.
std::string RaruriziStoreIniPath();
std::string RaruriziTransferProgram();
// The store code: integer LOJA of section LOJA_ATUAL of the store file, 0
// when absent.
int RaruriziStoreCode();
