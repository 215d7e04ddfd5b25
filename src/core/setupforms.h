// What the password screen and the setup screens do with what the operator
// typed, without any screen: the password that opens the setup and
// cancellation screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The password expected while the stored one (PFIX_SENHA) is 0.
constexpr std::uint16_t DEFAULT_SCREEN_PASSWORD = 4817;
constexpr const char* MSG_SENHA_INVALIDA = "Senha Inválida";
constexpr const char* MSG_SENHA_NAO_CONFERE = "Senha não confere";

// The password screen's check of the typed text against PFIX_SENHA (or the
// default while it is 0): empty when it matches, else the message. The text
// is read as a number taken as 16 bits, as the stored password is.
std::string CheckScreenPassword(std::string_view typed);
