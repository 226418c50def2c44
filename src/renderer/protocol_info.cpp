/*
 * Builds the sink protocol list that the renderer advertises: one entry per MIME type in
 * kSinkMimeTypes, each in the form http-get:*:<mime>:*, joined by commas. sinkProtocolInfo builds
 * the string once, on its first call, and then returns the same object every time.
 * sinkProtocolInfoCount gives the number of entries from the array itself, so it always matches
 * the number of comma-separated entries in the string.
 */
#include "renderer/action_handlers.h"

namespace renderer {
namespace {

// MIME types of the sink protocol list, in the order the list gives them.
const char* const kSinkMimeTypes[] = {
    "image/x-ycbcr-yuv420", "image/x-xpixmap", "image/x-xfig", "image/x-xbm", "image/x-xbitmap",
    "image/x-wmf", "image/x-windows-bmp", "image/x-rgb", "image/x-quicktime", "image/x-psd",
    "image/x-portable-pixmap", "image/x-portable-graymap", "image/x-portable-bitmap",
    "image/x-portable-anymap", "image/x-png", "image/x-pict", "image/x-photoshop", "image/x-pcx",
    "image/x-ms-bmp", "image/x-jg", "image/x-icon", "image/xicon", "image/x-ico", "image/x-guffaw",
    "image/x-eps", "image/x-emf", "image/x.djvu", "image/x-djvu", "image/x-dcraw", "image/x-citrix-pjpeg",
    "image/x-bmp", "image/x-bitmap", "image/vnd.wap.wbmp", "image/vnd.ms-photo", "image/vnd.ms-modi",
    "image/vnd.microsoft.icon", "image/vnd.dxf", "image/vnd.dwg", "image/vnd.djvu",
    "image/vnd.adobe.photoshop", "image/tiff", "image/svg+xml", "image/png", "image/pjpeg", "image/pict",
    "image/pdf", "image/jpg", "image/jpeg-cmyk", "image/jpeg", "image/jp2", "image/icon", "image/ico",
    "image/GIF", "image/gif", "image/fits", "image/cur", "image/bmp", "image/bitmap",
    "application/x-shockwave-flash", "video/m3u8", "video/ogm", "video/hlv", "video/wtv", "video/x-rmvb",
    "video/rmvb", "video/x-rm", "video/rm", "video/x-nerodigital-ps", "video/wt", "video/x-matroska",
    "video/mkv", "video/x-mkv", "video/x-ms-avi", "video/x-xvid", "video/xvid", "video/x-divx", "video/divx",
    "video/x-motion-jpeg", "video/vnd.dlna.mpeg-tts", "video/x-swf", "video/x-sgi-movie", "video/x-ms-video",
    "video/x-pn-realvideo", "video/x-pn-realaudio", "video/x-ms-wvx", "video/x-ms-wmx", "video/x-ms-wmv",
    "video/x-ms-wma", "video/x-ms-wm", "video/x-msvideo", "video/x-ms-asx", "video/x-ms-asf", "video/mp2p",
    "video/MP2T", "video/mpeg2", "video/x-mpeg", "video/x-mp4", "video/x-m4v", "video/x-flv", "video/x-dv",
    "video/wmv", "video/webm", "video/vnd.objectvideo", "video/unknown", "video/swf", "video/quicktime",
    "video/msvideo", "video/mpg4", "video/mpeg4", "video/mpeg3", "video/mpeg", "video/mp4v-es", "video/mp4",
    "video/m4v", "video/flv", "video/f4v", "video/avi", "video/asx", "video/3gpp2", "video/3gpp", "video/ape",
    "video/aiff", "video/ra", "video/flac", "video/ac3", "video/aac", "video/ogg", "video/m4a", "video/wav",
    "video/asf", "video/wma", "video/mp3", "audio/ape", "audio/x-asf-pf", "audio/wma", "audio/x-wav",
    "audio/vorbis", "audio/x-scpls", "audio/x-ra", "audio/ra", "audio/x-realaudio",
    "audio/x-pn-realaudio-plugin", "audio/x-pn-realaudio", "audio/x-ms-wmv", "audio/x-ms-wma",
    "audio/x-ms-wax", "audio/x-mpeg-url", "audio/x-mpeg3", "audio/x-mp3", "audio/x-midi", "audio/x-m4a",
    "audio/x-flac", "audio/flac", "audio/x-ac3", "audio/ac3", "audio/x-aac", "audio/aac", "audio/x-aiff",
    "audio/wave", "audio/wav", "audio/vnd.rn-realaudio", "audio/vnd.qcelp", "audio/vnd.dlna.adts",
    "audio/unknown", "audio/playlist", "audio/x-ogg", "audio/ogg", "audio/mpg", "audio/mpeg-url",
    "audio/mpeg3", "audio/mpeg2", "audio/x-mpeg", "audio/mpeg", "audio/mp4a-latm", "audio/mp4", "audio/mp3",
    "audio/mp2", "audio/mp1", "audio/x-dts", "audio/midi", "audio/mid", "audio/m4a", "audio/x-atrac3",
    "audio/basic", "audio/asf"};

// Builds the list in array order. For the first two types the result starts
// "http-get:*:image/x-ycbcr-yuv420:*,http-get:*:image/x-xpixmap:*".
std::string joinSinkList() {
    std::string list;
    for (const char* mime : kSinkMimeTypes) {
        // A comma goes before every entry except the first, so the list has no leading or trailing
        // comma.
        if (!list.empty()) list += ',';
        list += "http-get:*:";
        list += mime;
        list += ":*";
    }
    return list;
}

}  // namespace

const std::string& sinkProtocolInfo() {
    // A function-local static is built on the first call, and C++ makes that first initialization
    // thread-safe. Later calls reuse the string, and the returned reference stays valid until the
    // program exits.
    static const std::string list = joinSinkList();
    return list;
}

// Derived with sizeof from the array's type, so adding or removing a MIME type changes this count
// with no other edit.
int sinkProtocolInfoCount() { return static_cast<int>(sizeof kSinkMimeTypes / sizeof *kSinkMimeTypes); }

}  // namespace renderer
