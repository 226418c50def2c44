/*
 * Serves the remote page through a pupnp virtual directory whose callbacks read a single file.
 * installRemotePage stores the file path under rootMutex and then registers the callbacks; the
 * path must be set before any request arrives. Each open rereads the whole file into an OpenPage,
 * so a change to the file shows up on the next request. The library holds that object as an opaque
 * handle, and the read and seek callbacks move its position through the buffered text until
 * closeOpenPage deletes it. Writing is always refused.
 */
#include "renderer/remote_page.h"

#include <upnp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace renderer {
namespace {

std::mutex rootMutex;
std::string remotePagePath;

// The state of one open request: the whole page text and the offset of the next read, which stays
// between 0 and content.size().
struct OpenPage {
    std::string content;
    std::size_t position = 0;
};

bool readPage(std::string& content) {
    std::string path;
    {
        // Only the copy of the path happens under the lock; the file read that follows does not
        // block installRemotePage.
        std::lock_guard<std::mutex> lock(rootMutex);
        path = remotePagePath;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    content = text.str();
    return true;
}

int getInfo(const char*, UpnpFileInfo* info, const void*, const void**) {
    std::string content;
    // The whole file is read only to learn its length, so the reported size matches what a
    // following open will serve.
    if (!readPage(content)) return -1;
    UpnpFileInfo_set_FileLength(info, static_cast<off_t>(content.size()));
    UpnpFileInfo_set_LastModified(info, time(nullptr));
    UpnpFileInfo_set_IsDirectory(info, 0);
    UpnpFileInfo_set_IsReadable(info, 1);
    UpnpFileInfo_set_ContentType(info, "text/html; charset=utf-8");
    return 0;
}

UpnpWebFileHandle openPage(const char*, enum UpnpOpenFileMode mode, const void*, const void*) {
    // Any mode other than read gets no handle, which keeps the page read-only.
    if (mode != UPNP_READ) return nullptr;
    auto page = std::make_unique<OpenPage>();
    if (!readPage(page->content)) return nullptr;
    return page.release();  // owned by the library until closePage
}

int readOpenPage(UpnpWebFileHandle handle, char* buffer, size_t length, const void*, const void*) {
    auto* page = static_cast<OpenPage*>(handle);
    std::size_t left = page->content.size() - page->position;
    // Returns at most the bytes left, and 0 once position reaches the end. For example, 100 bytes
    // at position 90 with length 64 copies 10 bytes.
    std::size_t count = length < left ? length : left;
    std::memcpy(buffer, page->content.data() + page->position, count);
    page->position += count;
    return static_cast<int>(count);
}

int writeOpenPage(UpnpWebFileHandle, char*, size_t, const void*, const void*) {
    return -1;
}

int seekOpenPage(UpnpWebFileHandle handle, off_t offset, int origin, const void*, const void*) {
    auto* page = static_cast<OpenPage*>(handle);
    // An unknown origin yields base -1 and the call fails.
    off_t base = origin == SEEK_SET   ? 0
                 : origin == SEEK_CUR ? static_cast<off_t>(page->position)
                 : origin == SEEK_END ? static_cast<off_t>(page->content.size())
                                      : -1;
    if (base < 0) return -1;
    off_t target = base + offset;
    // The target must fall between 0 and size. For example, size 100 at position 40 with SEEK_CUR
    // and offset -50 gives -10, which is refused and leaves the position unchanged.
    if (target < 0 || target > static_cast<off_t>(page->content.size())) return -1;
    page->position = static_cast<std::size_t>(target);
    return 0;
}

int closeOpenPage(UpnpWebFileHandle handle, const void*, const void*) {
    delete static_cast<OpenPage*>(handle);
    return 0;
}

}  // namespace

int installRemotePage(const std::string& webRoot) {
    {
        std::lock_guard<std::mutex> lock(rootMutex);
        remotePagePath = webRoot + "/" + kRemotePageFile;
    }
    UpnpVirtualDir_set_GetInfoCallback(getInfo);
    UpnpVirtualDir_set_OpenCallback(openPage);
    UpnpVirtualDir_set_ReadCallback(readOpenPage);
    UpnpVirtualDir_set_WriteCallback(writeOpenPage);
    UpnpVirtualDir_set_SeekCallback(seekOpenPage);
    UpnpVirtualDir_set_CloseCallback(closeOpenPage);
    return UpnpAddVirtualDir("/Remote", nullptr, nullptr);
}

}  // namespace renderer
