// The dependent request: when the host asks for the beneficiary of an
// authorization (response code 77) and the terminal is driven by the
// automation software, the choice is put to that software through a request
// file beside the command's response file, and its answer file is awaited in
// the command directory.
#pragma once

#include <string>

// The command being served: its identifier (first 4 characters of line 1) and
// the name of its command file, in the calling thread's transaction. The file
// dispatcher sets them before it hands the transaction to its worker; the
// request and answer files are named after them.
void SetDependentCommand(const std::string& commandId, const std::string& commandFileName);

// Asks for the dependent. 0 when the authorization may go on (the patient name
// of the context then holds the dependent, or is left as it was when no
// answer came in time), 1 when it may not.
int AskDependent(unsigned dwThread);

// Names of the two files for the current command.
std::string DependentRequestPath();
std::string DependentAnswerPath();
