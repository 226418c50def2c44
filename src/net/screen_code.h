// Screen codes typed into a cast slot, turned into the IPv4 address and port of the remote
// renderer. Four forms: a six-digit cloud code, a six-letter code, "address:port" and a
// 13-character hexadecimal form.
#pragma once

#include <cstdint>

// Results of getRemoteIPPort besides 0.
constexpr int kScreenCodeEmpty = 102;
constexpr int kScreenCodeLookupFailed = 103;
constexpr int kScreenCodeCloudUnreachable = 104;
constexpr int kScreenCodeWrong = 105;

// 0 with the address written into out (truncated to outSize - 1) and the port stored; 102, 103,
// 104 or 105. Six-digit codes need the cloud; in LAN mode (no cloud API host) they give 104
// without any network attempt.
int getRemoteIPPort(const char* code, char* out, int outSize, int* port);

// The six-letter code read as a base-26 number (a = 0 ... z = 25, first letter most significant);
// a character outside a..z takes the digit value of the character before it, 0 for the first.
uint32_t screenCodeToValue(const char* code);

// Decodes a letter code into one of the private ranges 10/8, 172.16/12, 192.168/16. Returns the
// port (49152 ... 49168), or 0 with the address "0.0.0.0" for a value above the ranges.
int screenCodeToIPPort(const char* code, char* out, int outSize);

// Skips "0x"/"0X", then reads ASCII letters and digits in base 16 (a letter counts its alphabet
// position plus 10, in either case, also beyond f); stops at the first other character.
unsigned int hexToInt(const char* text);
