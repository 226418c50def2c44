/*
 * Wraps libqrencode and libpng behind a small handle API. A QrEncoder collects bytes until
 * qrFinalize builds one symbol. After that, more data is refused and the symbol is rendered, as
 * grayscale PNG bytes or as half-block text. Each failure stores a message in the object for
 * qrGetErrorInfo. qrDestroy deletes the object, and its destructor frees the symbol.
 */
#include "web/qr_encoder.h"

#include <png.h>
#include <qrencode.h>

#include <cstdlib>
#include <cstring>
#include <vector>

struct QrEncoder {
    int version = 0;
    QRecLevel level = QR_ECLEVEL_L;
    std::vector<unsigned char> data;
    QRcode* symbol = nullptr;  // built by qrFinalize
    std::string error;

    ~QrEncoder() {
        if (symbol != nullptr) QRcode_free(symbol);
    }
    // libqrencode stores one byte per module, row by row over width columns; its lowest bit marks
    // a dark module.
    bool dark(int x, int y) const { return (symbol->data[y * symbol->width + x] & 1) != 0; }
};

namespace {

// Module (x, y) of the symbol framed by sep light modules on each side.
bool darkWithQuietZone(const QrEncoder& qr, int x, int y, int sep) {
    // Coordinates arrive in framed space and are shifted back by sep. Anything outside the symbol
    // is light. With width 57 and sep 5, x = 4 maps to -1 (light) and x = 5 maps to module 0.
    const int width = qr.symbol->width;
    x -= sep;
    y -= sep;
    return x >= 0 && y >= 0 && x < width && y < width && qr.dark(x, y);
}

// libpng calls this with each chunk of output. The io pointer is the vector passed to
// png_set_write_fn.
void appendToBuffer(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

void flushNothing(png_structp) {}

}  // namespace

QrEncoder* qrInit(int version, int mode, int eclevel, int masktype, int* errorCode) {
    // The eclevel range check also guards the levels[eclevel] index below.
    const bool valid = version >= 1 && version <= QRSPEC_VERSION_MAX && mode == QR_EM_8BIT && eclevel >= 0 &&
                       eclevel <= 3 && masktype >= -1 && masktype <= 7;
    if (errorCode != nullptr) *errorCode = valid ? QR_ERR_NONE : QR_ERR_INVALID_ARG;
    if (!valid) return nullptr;
    auto qr = std::make_unique<QrEncoder>();
    qr->version = version;
    static const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    qr->level = levels[eclevel];
    return qr.release();
}

int qrAddData(QrEncoder* qr, const unsigned char* data, int size) {
    // An empty append (size 0, even with null data) is accepted as a no-op.
    if (qr == nullptr || qr->symbol != nullptr || size < 0 || (data == nullptr && size > 0)) return 0;
    qr->data.insert(qr->data.end(), data, data + size);
    return 1;
}

int qrFinalize(QrEncoder* qr) {
    if (qr == nullptr) return 0;
    // A second qrFinalize keeps the existing symbol and reports success.
    if (qr->symbol != nullptr) return 1;
    QRcode* symbol =
        QRcode_encodeData(static_cast<int>(qr->data.size()), qr->data.data(), qr->version, qr->level);
    if (symbol == nullptr) {
        // The message takes its text from errno, as libqrencode leaves it.
        qr->error = std::string("encoding failed: ") + std::strerror(errno);
        return 0;
    }
    // libqrencode grows the version when the data does not fit; the caller asked for this one.
    if (symbol->version != qr->version) {
        qr->error = "data too large for version " + std::to_string(qr->version);
        QRcode_free(symbol);
        return 0;
    }
    qr->symbol = symbol;
    return 1;
}

unsigned char* qrSymbolToPNG(QrEncoder* qr, int sep, int mag, int* size) {
    if (qr == nullptr) return nullptr;
    if (qr->symbol == nullptr || sep < 0 || mag < 1 || size == nullptr) {
        qr->error = qr->symbol == nullptr ? "no symbol: not finalized" : "invalid argument";
        return nullptr;
    }
    // Version 10 is 57 modules wide. With sep 5 and mag 5, that gives 67 modules and a 335 by 335
    // pixel image.
    const int modules = qr->symbol->width + 2 * sep;
    const int pixels = modules * mag;
    std::vector<unsigned char> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        qr->error = "libpng: out of memory";
        return nullptr;
    }
    std::vector<png_byte> row(static_cast<size_t>(pixels));
    // On an error, libpng's handler jumps back here. The structs are destroyed and null is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        qr->error = "libpng: write failed";
        return nullptr;
    }
    png_set_write_fn(png, &file, appendToBuffer, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels), static_cast<png_uint_32>(pixels), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            const png_byte value = darkWithQuietZone(*qr, x, y, sep) ? 0 : 255;
            // Each module fills mag bytes of the row: 0 for dark, 255 for light, in 8-bit gray.
            std::memset(&row[static_cast<size_t>(x * mag)], value, static_cast<size_t>(mag));
        }
        // The same row buffer is written mag times, so each module is mag pixels tall.
        for (int i = 0; i < mag; ++i) png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);

    // The bytes are copied into malloc'd memory so the caller can release them with free.
    auto* out = static_cast<unsigned char*>(std::malloc(file.size()));
    if (out == nullptr) {
        qr->error = "out of memory";
        return nullptr;
    }
    std::memcpy(out, file.data(), file.size());
    *size = static_cast<int>(file.size());
    return out;
}

std::string qrSymbolToText(QrEncoder* qr, int sep, bool ansiColours) {
    if (qr == nullptr || qr->symbol == nullptr || sep < 0) return {};
    const int modules = qr->symbol->width + 2 * sep;
    // Each character cell shows a module above and one below. With colours, the cell's
    // background is white and the glyph black; without, the glyph is the dark modules.
    static const char* const kCells[2][2] = {{" ", "\u2584"}, {"\u2580", "\u2588"}};  // [top][bottom]
    std::string text;
    // Two module rows make one line. For 67 modules, that gives 34 lines, and the last line's
    // lower half is always light.
    for (int y = 0; y < modules; y += 2) {
        if (ansiColours) text += "\x1b[30;107m";
        for (int x = 0; x < modules; ++x) {
            const bool top = darkWithQuietZone(*qr, x, y, sep);
            const bool bottom = y + 1 < modules ? darkWithQuietZone(*qr, x, y + 1, sep) : false;
            text += kCells[top][bottom];
        }
        if (ansiColours) text += "\x1b[0m";
        text += '\n';
    }
    return text;
}

const char* qrGetErrorInfo(QrEncoder* qr) {
    if (qr == nullptr) return "no encoder object";
    // The returned text lives inside the object and stays valid until the next error or qrDestroy.
    return qr->error.empty() ? "no error" : qr->error.c_str();
}

void qrDestroy(QrEncoder* qr) {
    delete qr;
}
