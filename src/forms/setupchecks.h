// The checks of the setup fields, shared by the setup screens and the
// executable's `config` command: each answers the message the screens show
// when a value is refused. Also the defaults of the settings that name
// places on this machine and the texts the setup screens show for the
// stored terminal number, CNPJ and link type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Defaults of the settings that name places on this machine.
constexpr const char* DEFAULT_DLL_DIR = "/usr/lib";
constexpr const char* DEFAULT_URL_DOWNLOAD = "http://localhost:80/atualiza/";
// A default directory of the settings: the name under the terminal's directory.
std::string DefaultDir(const char* name);

// Messages of the setup checks.
constexpr const char* MSG_TERMINAL = "Número do terminal inválido !";
constexpr const char* MSG_CNPJ = "CNPJ Inválido !";
constexpr const char* MSG_SENHA_DIFERENTE = "Campos de Senha não conferem !";
constexpr const char* MSG_SENHA_VALOR = "Senha de Valor Inválido !";
constexpr const char* MSG_TIMEOUT_TESTE = "Timeout de Teste deve estar entre 1 e 10";
constexpr const char* MSG_TIMEOUT = "Valor de Timeout inválido !";
constexpr const char* MSG_DIR_ENVIO = "Diretório de envio inválido !";
constexpr const char* MSG_DIR_ENVIO_VAZIO = "Diretório de envio deve estar vazio !";
constexpr const char* MSG_DIR_RETORNO = "Diretório de retorno inválido !";
constexpr const char* MSG_DIR_INTERFACE = "Diretório de interface inválido !";
// Values that the screens choose from lists; the command line can type
// anything, so these have messages of their own.
constexpr const char* MSG_TIPO_CONEXAO = "Tipo de Conexão inválido !";
constexpr const char* MSG_ENDERECO = "Endereço inválido !";
constexpr const char* MSG_MODO_OPERACAO = "Modo de Operação inválido !";
constexpr const char* MSG_LAYOUT = "Layout dos Arquivos inválido !";
constexpr const char* MSG_CONSULTA_PRECO = "Consulta de Preços inválida !";
constexpr const char* MSG_LINHA = "Disponibilidade de Linha inválida !";
// Pairs of directories of which the terminal reads one and writes the other.
constexpr const char* MSG_DIRS_ENVIO_RETORNO = "Diretórios de envio e de retorno devem ser separados !";
constexpr const char* MSG_DIRS_ENVIO_INTERFACE = "Diretórios de envio e de interface devem ser separados !";
constexpr const char* MSG_DIRS_PRECO = "Diretórios de consulta de preços devem ser separados !";

// Longest directory path the settings keep whole (their field holds 265
// bytes with the terminator); a longer one would be cut when read back.
constexpr std::size_t DIR_PATH_MAX = 264;

// The checks. Each answers an empty text when the value passes, else the
// message. Outputs are written only when the value passes.
//
// Terminal number: up to 9 digits, more than one, not zero, the last one the
// modulo-11 check digit of the others; *codpos gets the first 8 characters
// of the number zero-padded to 9.
std::string CheckTerminalNumber(std::string_view text, std::string* codpos);
// CNPJ: 14 digits (an 18-character text with its mask is reduced to its
// digits), not zero, both check digits right; *digits gets the 14 digits.
std::string CheckCnpj(std::string_view text, std::string* digits);
// Configuration password typed twice: equal numbers, not zero, 4 digits.
std::string CheckPassword(std::string_view typed, std::string_view retyped, std::uint16_t* value);
// Directory field, checked without touching the disk: a trailing separator
// is removed from *path first; empty passes; control characters, a path
// longer than DIR_PATH_MAX once made absolute, or an existing name that is
// not a directory give the message.
std::string CheckDirectoryPath(std::string* path, const char* message);
// A directory as the terminal keeps it: a relative one made absolute as seen
// from the current directory (where the command was given).
std::string AbsoluteDir(const std::string& dir);
// CheckDirectoryPath, then a missing directory is created and passes when
// that succeeds (the setup screens, once every other check passed).
std::string CheckDirectory(std::string* path, const char* message);
// Two directories of which the terminal reads one and writes the other: the
// same directory, or one inside the other, would have it take its own output
// as input, so they give the message. Empty paths pass.
std::string CheckSeparateDirectories(const std::string& reads, const std::string& writes, const char* message);
// The host address of a link type ('0'-'6'): not empty, no control
// characters, fits its field (RENPAC's own for '1'), and a port after the
// last ':' of 1 to 65535.
std::string CheckHostAddress(char link, std::string_view host);
// True when the text holds a control character (below blank, or DEL).
bool HasControlChars(std::string_view text);
// Host address of a link type (0-6) as CheckHostAddress takes it; *host
// gets it without blanks around.
std::string CheckHost(int link, std::string_view text, std::string* host);
// True when the directory holds no entry.
bool DirectoryEmpty(const std::string& path);
// Link test time-out (1-10 s), price time-out (10-60 s), dependents
// time-out (at least 30 s).
std::string CheckPingTimeout(int seconds);
std::string CheckPriceTimeout(int seconds);
std::string CheckDependTimeout(int seconds);

// The terminal number as the setup screens show it: PFIX_CODPOS and its
// check digit, or the registry's code when PFIX_CODPOS is blank.
std::string TerminalNumberText();
// "99.999.999/9999-99" of a CNPJ zero-padded to 14 digits.
std::string CnpjMasked(std::string_view digits);
// Name of a link type ("0".."6"), empty for others.
const char* LinkTypeName(char type);
