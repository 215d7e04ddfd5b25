// Card numbers and magnetic tracks out of every log, dump and message: the
// card numbers and tracks the terminal has seen (read from a command file,
// put into or read from a host message) are noted, and every text that goes
// to a log passes through MaskCardData, which shows a noted card number by
// its first 6 and last 4 digits and a noted track only by its length. The
// database, response files, receipts and host messages keep what they must;
// only what is logged is masked.
#pragma once

#include <string>
#include <string_view>

// Notes a card number and its tracks (any may be empty; blanks around them
// are not part of them). Values too short to tell apart from other numbers
// are not noted.
void NoteCardData(std::string_view card, std::string_view track2 = {}, std::string_view track1 = {});
// Forgets every noted value.
void ForgetCardData();
// True when any value is noted (nothing to mask otherwise).
bool CardDataNoted();

// Masks, in place and keeping the length, every noted card number ('*'
// between its first 6 and last 4 digits) and every noted track ('*'
// throughout) found in the bytes: as text and, for the digits of a binary
// message, as packed BCD digits (masked nibbles become F). Used for every
// log line, every field and hex dump of a host message and the simulator's
// log.
void MaskCardData(std::string& bytes);
std::string MaskedCardData(std::string_view bytes);

// One card number as it may be shown: its first 6 and last 4 digits with
// '*' between; a number of 10 digits or fewer wholly as '*'.
std::string MaskedCardNumber(std::string_view card);

// A track as logs show it: its length only.
std::string TrackForLog(std::string_view track);
