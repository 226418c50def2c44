/*
 * Turns a text into a version 10, level Q QR symbol and either writes it as a PNG file or returns
 * it as terminal text. Both paths run the same sequence: length check, qrInit, qrAddData,
 * qrFinalize, then rendering. QrEncoderPtr releases the encoder on every return. The PNG buffer
 * comes from malloc inside qrSymbolToPNG, so it is held with std::free as its deleter.
 */
#include "web/make_qrcode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/console_print.h"
#include "web/qr_encoder.h"

int makeQRcode(const char* strData) {
    return makeQRcode(strData, kConnectionQrPath);
}

int makeQRcode(const char* strData, const char* path) {
    if (strData == nullptr) {
        consolePrint("makeQRcode strData is NULL.");
        return -1;
    }
    const size_t length = std::strlen(strData);
    // The length is checked before any encoder exists. qrFinalize would also reject oversized
    // data, because the symbol must stay at version 10.
    if (length > static_cast<size_t>(kQrMaxInput)) {
        consolePrint("makeQRcode strlen(strData) is large than 151, error.");
        consolePrint("makeQRcode strlen(strData)=%d, strData=%s.", static_cast<int>(length), strData);
        return -1;
    }
    int error = 0;
    QrEncoderPtr qr(qrInit(kQrVersion, QR_EM_8BIT, QR_ECL_Q, -1, &error));
    if (!qr) {
        consolePrint("qrInit error.");
        return -1;
    }
    qrAddData(qr.get(), reinterpret_cast<const unsigned char*>(strData), static_cast<int>(length));
    if (qrFinalize(qr.get()) == 0) {
        consolePrint("makeQRcode finalize error.");
        return -1;
    }
    int size = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> png(
        qrSymbolToPNG(qr.get(), kQrQuietZone, kQrMagnification, &size), &std::free);
    if (!png) {
        consolePrint("makeQRcode error=%s.", qrGetErrorInfo(qr.get()));
        return -1;
    }
    // A null path takes the same route as a failed open: printed, and 0 returned.
    std::FILE* file = path != nullptr ? std::fopen(path, "wb") : nullptr;
    if (file == nullptr) {
        consolePrint("makeQRcode fopen_s error.");
        return 0;
    }
    const size_t written = std::fwrite(png.get(), 1, static_cast<size_t>(size), file);
    const bool closed = std::fclose(file) == 0;
    // A short write (a full disk) leaves a broken image behind: say so, as for a failed open.
    if (written != static_cast<size_t>(size) || !closed)
        consolePrint("makeQRcode write error, path=%s.", path);
    return 0;
}

std::string makeQRcodeText(const char* strData, int quietZone, bool ansiColours) {
    // Failures return an empty string with nothing printed, so callers can just test for empty.
    if (strData == nullptr || std::strlen(strData) > static_cast<size_t>(kQrMaxInput)) return {};
    int error = 0;
    QrEncoderPtr qr(qrInit(kQrVersion, QR_EM_8BIT, QR_ECL_Q, -1, &error));
    if (!qr) return {};
    qrAddData(qr.get(), reinterpret_cast<const unsigned char*>(strData),
              static_cast<int>(std::strlen(strData)));
    if (qrFinalize(qr.get()) == 0) return {};
    return qrSymbolToText(qr.get(), quietZone, ansiColours);
}
