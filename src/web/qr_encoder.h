// The QR encoder: five calls in the order the callers use them (qrInit, qrAddData, qrFinalize,
// qrSymbolToPNG, qrGetErrorInfo), over libqrencode and libpng. An encoder object collects the
// data, builds one symbol of the version and level it was made with, and renders it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct QrEncoder;

// Encoding modes and error-correction levels as the callers number them.
constexpr int QR_EM_8BIT = 2;
constexpr int QR_ECL_Q = 2;

// Error codes written through qrInit's error pointer.
constexpr int QR_ERR_NONE = 0;
constexpr int QR_ERR_INVALID_ARG = 1;

// A new encoder for the given symbol version (1-40), mode (only 8-bit), level (0 L, 1 M, 2 Q,
// 3 H) and mask (-1: chosen by the encoder); null with *errorCode set when an argument is invalid.
QrEncoder* qrInit(int version, int mode, int eclevel, int masktype, int* errorCode);
// Appends size bytes; 1 on success, 0 when the object is null or already finalized.
int qrAddData(QrEncoder* qr, const unsigned char* data, int size);
// Builds the symbol: non-zero when it could be built in the object's version (the data fit).
int qrFinalize(QrEncoder* qr);
// A complete PNG file (black modules on white, sep quiet-zone modules around, mag pixels per
// module) allocated with malloc, its size in *size; null on failure (see qrGetErrorInfo).
unsigned char* qrSymbolToPNG(QrEncoder* qr, int sep, int mag, int* size);
// The symbol as UTF-8 text, two module rows per line with half blocks, sep quiet-zone modules
// around. ansiColours: black on white through ANSI escapes (any terminal theme); otherwise a
// dark module is ink, for text shown dark on light. Empty when nothing was finalized.
std::string qrSymbolToText(QrEncoder* qr, int sep, bool ansiColours);
// Text describing the last error of the object.
const char* qrGetErrorInfo(QrEncoder* qr);
// Releases the object (null is allowed).
void qrDestroy(QrEncoder* qr);

// Owns an encoder object.
struct QrEncoderDeleter {
    void operator()(QrEncoder* qr) const { qrDestroy(qr); }
};
using QrEncoderPtr = std::unique_ptr<QrEncoder, QrEncoderDeleter>;
