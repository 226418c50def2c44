// QR images of the web root: a text (a URL) as a version 10, level Q, 8-bit symbol with a quiet
// zone of 5 modules, 5 pixels per module, written as a PNG file that replaces the old one.
#pragma once

#include <string>

constexpr const char* kConnectionQrPath = "./web/qrcode.png";
constexpr const char* kLiveViewQrPath = "./web/webrtcqrcode.png";

constexpr int kQrVersion = 10;
constexpr int kQrQuietZone = 5;
constexpr int kQrMagnification = 5;
// The byte-mode capacity of a version 10 symbol at level Q.
constexpr int kQrMaxInput = 151;

// Encodes text into kConnectionQrPath. 0 when written (or when only the file could not be
// created, which is printed), -1 for a null or over-long text or an encoder failure, which leave
// an existing file untouched.
int makeQRcode(const char* strData);
// The same into path.
int makeQRcode(const char* strData, const char* path);

// The same symbol (version 10, level Q) as UTF-8 half-block text with a quiet zone of quietZone
// modules, for a terminal (see qrSymbolToText); empty when the text cannot be encoded.
std::string makeQRcodeText(const char* strData, int quietZone, bool ansiColours);
