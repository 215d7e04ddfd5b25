/*
 * Puts the choice of dependent to the automation software and waits for its answer. AskDependent
 * either takes the first stored dependent directly, or writes one request line naming the command
 * and every offered dependent into the response directory. It then polls the command directory for
 * the answer until it arrives, the time limit passes, or a stop or abandonment ends the wait.
 * ReadAnswer accepts only a name that was offered, and deletes the answer file either way.
 * SetDependentCommand must run first, because both file names are built from the command it
 * records.
 */
#include "transactions/dependent_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/answerfile.h"
#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/recordfile.h"

namespace {

// Width of a dependent name: each offered name in the request line and the name field of the
// answer both have this length.
constexpr std::size_t kDepLen = sizeof(DepRec::NOME);

void SetPatient(const std::string& name) {
  std::memset(TransactionContext().LOT_NOME_PACIENTE, 0, sizeof TransactionContext().LOT_NOME_PACIENTE);
  // Names longer than kDepLen are cut; shorter ones leave the rest of the field zero.
  std::memcpy(TransactionContext().LOT_NOME_PACIENTE, name.data(), std::min(name.size(), kDepLen));
}

// A dependent as offered in the request file: 24 characters, NUL bytes as
// blanks so that the line stays text.
std::string Offered(const DepRec& dep) {
  std::string s(dep.NOME, kDepLen);
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

std::string DirWithSlash(const std::string& dir) {
  // An empty directory is returned as is, so the path is just the file name.
  if (dir.empty() || dir.back() == '/' || dir.back() == '\\') return dir;
  return dir + "/";
}

// Reads the answer file and picks the dependent; 0 when one of the offered
// dependents was named.
int ReadAnswer(unsigned dwThread, const std::string& path, const std::vector<std::string>& offered) {
  Log(dwThread, "Lendo Arquivo de Resposta: %s", path.c_str());
  std::string text;
  // The command directory is shared with the automation software: only a
  // regular file is read there, never through a link.
  if (!platform::ReadSharedFile(path, &text)) {
    Log(dwThread, "ERROR %d : Could not open file !", errno);
    return 1;
  }
  int result = 1;
  if (text.empty()) {
    Log(dwThread, "End of file, exiting");
  } else {
    // Only the first line counts, ending at the first CR or LF.
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.size() > 549) line.resize(549);
    Log(dwThread, "Lida 1 linha:%s", Cp1252ToUtf8(line).c_str());
    // The line needs 8 header characters and a 24-character name: 8 + 24 = 32.
    if (line.size() < 32) {
      Log(dwThread, "Linha de retorno (1) menor do que o esperado");
    } else if (line.compare(6, 2, "RE") != 0) {
      Log(dwThread, "Error Response: %-24.24s", Cp1252ToUtf8(line.substr(8, 24)).c_str());
    } else {
      // Compared exactly, blanks included, because Offered turned the NUL padding into blanks.
      std::string chosen = line.substr(8, kDepLen);
      bool found = false;
      for (const std::string& dep : offered) {
        if (dep == chosen) {
          found = true;
          break;
        }
      }
      if (found) {
        SetPatient(chosen);
        result = 0;
      } else {
        Log(dwThread, "Dependente não localizado: %-24.24s", Cp1252ToUtf8(chosen).c_str());
      }
    }
  }
  // Deleted after every read that opened, whether or not the name matched.
  DeleteAnswerFile(dwThread, path);
  return result;
}

}  // namespace

void SetDependentCommand(const std::string& commandId, const std::string& commandFileName) {
  ThisTransaction().dependentCommandId = commandId;
  ThisTransaction().dependentCommandFile = commandFileName;
}

std::string DependentRequestPath() {
  return DirWithSlash(Settings().gszPathResposta.get()) + ThisTransaction().dependentCommandFile + "_DEP";
}

std::string DependentAnswerPath() {
  return DirWithSlash(Settings().gszPathComando.get()) + ThisTransaction().dependentCommandFile + "_DEP";
}

int AskDependent(unsigned dwThread) {
  Log(dwThread, "Solicitando dependente");
  // When answers are not taken from files, or the command layout is not 0, nobody is asked: the
  // first record of FILE_DEP becomes the patient.
  if (!Settings().gbConsDepArq || Pfix().PFIX_LAYOUT_CMD != 0) {
    DepRec first{};
    if (POS_iFileRead(dwThread, FILE_DEP, 0, REC_LEN_DEP, &first) != 0) {
      ErrorReport(dwThread, "Erro Leitura Dependentes");
      return 1;
    }
    SetPatient(std::string(first.NOME, strnlen(first.NOME, kDepLen)));
    return 0;
  }

  std::vector<std::string> offered;
  int count = POS_iFileRecords(dwThread, FILE_DEP, REC_LEN_DEP);
  for (int i = 0; i < count; ++i) {
    DepRec dep{};
    if (POS_iFileRead(dwThread, FILE_DEP, i, REC_LEN_DEP, &dep) != 0) {
      ErrorReport(dwThread, "Erro Leitura Dependentes");
      return 1;
    }
    offered.push_back(Offered(dep));
  }

  const std::string id = ThisTransaction().dependentCommandId.substr(0, 4);
  // The identifier is right-aligned in 4 characters: "12" gives "  1201PE", followed by the
  // 24-character names.
  std::string line = std::string(4 - id.size(), ' ') + id + "01PE";
  for (const std::string& dep : offered) line += dep;
  // With no dependents the line gets no CR LF and the patient becomes 24 blanks.
  if (offered.empty())
    SetPatient(std::string(kDepLen, ' '));
  else
    line += "\r\n";

  std::string request = DependentRequestPath();
  Log(dwThread, "Gravando arquivo de solicitação de dependente:%s", Cp1252ToUtf8(line).c_str());
  // Written whole: the automation software may be watching for it.
  if (platform::WriteHandOverFile(request, line))
    Log(dwThread, "Gravados %d bytes no arquivo %s", static_cast<int>(line.size()), request.c_str());
  else
    Log(dwThread, "ERROR %d : Could not write file %s !", errno, request.c_str());

  std::string answer = DependentAnswerPath();
  std::string answerDir = DirWithSlash(Settings().gszPathComando.get());
  // The limit is gdwTimeoutDepend seconds, so 30 allows 30000 ms of polling in 500 ms steps.
  const std::int64_t end = platform::MonotonicMs() + static_cast<std::int64_t>(Settings().gdwTimeoutDepend) * 1000;
  while (platform::MonotonicMs() < end) {
    // Checked on every pass, so a directory that vanishes during the wait ends it with 1.
    if (!platform::IsDirectory(answerDir)) {
      Log(dwThread, "Diretório de resposta configurado inválido !");
      GetUi().MessageBox("Diretório de resposta configurado inválido !", "ATENÇÃO", MB_OK | MB_ICONINFORMATION);
      return 1;
    }
    if (platform::FileExists(answer)) return ReadAnswer(dwThread, answer, offered);
    // A stop of the terminal, or the transaction abandoned, ends the wait.
    if (TransactionCancelled() || !PauseUnlessStopped(500)) break;
  }
  // A timeout still returns 0: the authorization goes on with the patient name as it was left.
  Log(dwThread, "ERROR : Timeout waiting response file !");
  return 0;
}
