// Passwords out of every log and printed configuration: a value whose key
// names a password (the dial-up "Password", the setup "Senha" PFIX_SENHA,
// any "passwd") is shown as "****". The places that log a key and its value
// (the start-up dump, the configuration, the settings' errors, the dial-up)
// mask it themselves; the log writer also passes every text through
// MaskSecrets, so that a "key = value" pair naming a password never reaches
// the file in clear whoever formats it.
#pragma once

#include <string>
#include <string_view>

constexpr const char* SECRET_MASK = "****";

// Whether a key (a setting's name, a record field's name, an option) names a
// password: it contains "password", "passwd" or "senha", in any case.
bool SecretKey(std::string_view key);

// The value as it may be logged or shown: "****" when the key names a
// password.
std::string SecretShown(std::string_view key, std::string_view value);

// Masks in place every value that follows a key naming a password and "=" or
// ":" ("RAS: Password=x", "PFIX_SENHA        = 1234"); with `spaced`, a
// blank alone separates them too (an option line: password "x"). A quoted
// value is masked up to its closing quote, any other up to the end of its
// line. True when something was masked.
bool MaskSecrets(std::string& text, bool spaced = false);
