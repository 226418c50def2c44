#include "engine/media/rill_pipewire_stream.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// libpipewire is set up once per process and stays.
void initPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

struct LoopDeleter {
    void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDeleter {
    void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
    void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct RegistryDeleter {
    void operator()(pw_registry* r) const { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(r)); }
};
struct StreamDeleter {
    void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

// Holds the thread loop's lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

// A dmabuf's contents may still be written by the GPU: bracket the CPU read.
void dmabufSync(int fd, uint64_t flags) {
    dma_buf_sync sync{};
    sync.flags = flags | DMA_BUF_SYNC_READ;
    ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
}

}  // namespace

struct RillPipeWireStream::Pw {
    // Declared in this order so that they go in reverse: stream, core, context, loop.
    std::unique_ptr<pw_thread_loop, LoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    std::unique_ptr<pw_core, CoreDeleter> core;
    std::unique_ptr<pw_registry, RegistryDeleter> registry;
    std::unique_ptr<pw_stream, StreamDeleter> stream;
    spa_hook registryListener{};
    uint32_t node = 0;
    spa_hook coreListener{};
    spa_hook streamListener{};
    bool coreListening = false;

    // Guarded by the thread loop's lock (PipeWire's callbacks run holding it).
    spa_video_info_raw format{};
    pw_buffer* newest = nullptr;  // the newest picture, not lent yet
    View newestView;
    pw_buffer* lent = nullptr;  // the picture the capture thread reads
    View lentView;
    pw_buffer* done = nullptr;  // lent before, read no more: goes back at the next cycle
    uint64_t sequence = 0;
    bool broken = false;
    std::string why;
    // Held by the capture thread from lease() to endLease(): a buffer that PipeWire takes
    // away (new format, stream ending) waits for the read to end.
    std::mutex reading;

    ~Pw() {
        // PipeWire's thread must be gone before its objects are (the callbacks use them).
        if (loop) pw_thread_loop_stop(loop.get());
        if (coreListening) spa_hook_remove(&coreListener);
    }

    void fail(const std::string& reason) {
        if (!broken) why = reason;
        broken = true;
        pw_thread_loop_signal(loop.get(), false);
    }

    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<Pw*>(data);
        if (id == PW_ID_CORE)
            self->fail(std::string("PipeWire connection error: ") + (message ? message : spa_strerror(res)));
    }

    // The cast's node went away (the backend ended the cast or died): the stream itself only
    // falls back to paused and would wait for ever.
    static void onGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<Pw*>(data);
        if (id == self->node) self->fail("the screen cast stream ended: its PipeWire node went away");
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Pw*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->fail(std::string("screen cast stream error: ") + (error ? error : "unknown"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->fail("the screen cast stream was disconnected");
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Pw*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->format = info;
        pw_thread_loop_signal(self->loop.get(), false);
        // Buffers we can read with the CPU: shared memory, and dmabufs that PipeWire maps. At
        // least five: we hold up to three (the one lent, the newest, one read before), the
        // compositor needs two to keep capturing meanwhile.
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(5, 5, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) |
                                     (1 << SPA_DATA_DmaBuf))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream.get(), params, 2);
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<Pw*>(data);
        if (buffer == self->newest) self->newest = nullptr;
        if (buffer == self->done) self->done = nullptr;
        if (buffer == self->lent) {
            std::lock_guard<std::mutex> wait(self->reading);  // until the capture thread is done
            self->lent = nullptr;
        }
    }

    static void onProcess(void* data) {
        auto* self = static_cast<Pw*>(data);
        // Only the newest queued buffer matters; older ones go straight back.
        pw_buffer* buffer = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream.get())) {
            if (buffer) pw_stream_queue_buffer(self->stream.get(), buffer);
            buffer = next;
        }
        if (!buffer) return;
        View view;
        if (!self->readable(buffer->buffer, &view)) {
            pw_stream_queue_buffer(self->stream.get(), buffer);
            return;
        }
        // Buffers go back to the compositor from here, inside a cycle of the graph: queued back
        // from the capture thread instead, a change painted right after never arrived
        // (measured with sway and xdg-desktop-portal-wlr).
        if (self->newest) pw_stream_queue_buffer(self->stream.get(), self->newest);  // never lent
        if (self->done) pw_stream_queue_buffer(self->stream.get(), std::exchange(self->done, nullptr));
        self->newest = buffer;
        self->newestView = view;
        ++self->sequence;
        pw_thread_loop_signal(self->loop.get(), false);
    }

    // True when the buffer holds a whole picture of the negotiated format.
    bool readable(spa_buffer* buffer, View* view) const {
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
        const spa_data& d = buffer->datas[0];
        if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return false;
        const int w = static_cast<int>(format.size.width), h = static_cast<int>(format.size.height);
        if (w <= 0 || h <= 0) return false;
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : w * 4;
        if (stride < w * 4 ||
            d.chunk->offset + static_cast<uint64_t>(stride) * (h - 1) + static_cast<uint64_t>(w) * 4 >
                d.maxsize)
            return false;
        view->data = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
        view->stride = stride;
        view->width = w;
        view->height = h;
        view->redFirst = format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
        return true;
    }

    static int dmabufOf(const pw_buffer* buffer) {
        const spa_data& d = buffer->buffer->datas[0];
        return d.type == SPA_DATA_DmaBuf ? static_cast<int>(d.fd) : -1;
    }
};

namespace {

pw_core_events coreEvents() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &RillPipeWireStream::Pw::onCoreError;
    return e;
}

pw_registry_events registryEvents() {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = &RillPipeWireStream::Pw::onGlobalRemove;
    return e;
}

pw_stream_events streamEvents() {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &RillPipeWireStream::Pw::onStateChanged;
    e.param_changed = &RillPipeWireStream::Pw::onParamChanged;
    e.remove_buffer = &RillPipeWireStream::Pw::onRemoveBuffer;
    e.process = &RillPipeWireStream::Pw::onProcess;
    return e;
}

const pw_core_events kCoreEvents = coreEvents();
const pw_stream_events kStreamEvents = streamEvents();
const pw_registry_events kRegistryEvents = registryEvents();

}  // namespace

RillPipeWireStream::RillPipeWireStream() : pw_(std::make_unique<Pw>()) {}

RillPipeWireStream::~RillPipeWireStream() = default;

bool RillPipeWireStream::connect(UniqueFd remote, uint32_t node, std::string* error) {
    initPipeWireOnce();
    Pw& pw = *pw_;
    pw.loop.reset(pw_thread_loop_new("lumacast-cast", nullptr));
    if (!pw.loop) {
        *error = "cannot create a PipeWire thread loop";
        return false;
    }
    pw.context.reset(pw_context_new(pw_thread_loop_get_loop(pw.loop.get()), nullptr, 0));
    if (!pw.context) {
        *error = "cannot create a PipeWire context";
        return false;
    }
    if (pw_thread_loop_start(pw.loop.get()) < 0) {
        *error = "cannot start PipeWire's thread";
        return false;
    }
    LoopLock lock(pw.loop.get());
    // The core takes the descriptor over, also when it fails.
    pw.core.reset(pw_context_connect_fd(pw.context.get(), remote.release(), nullptr, 0));
    if (!pw.core) {
        *error = std::string("cannot connect to the screen cast's PipeWire remote: ") + strerror(errno);
        return false;
    }
    pw_core_add_listener(pw.core.get(), &pw.coreListener, &kCoreEvents, &pw);
    pw.coreListening = true;
    pw.node = node;
    pw.registry.reset(pw_core_get_registry(pw.core.get(), PW_VERSION_REGISTRY, 0));
    if (pw.registry) pw_registry_add_listener(pw.registry.get(), &pw.registryListener, &kRegistryEvents, &pw);
    pw.stream.reset(pw_stream_new(pw.core.get(), "lumacast screen capture",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                    "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!pw.stream) {
        *error = "cannot create a PipeWire stream";
        return false;
    }
    pw_stream_add_listener(pw.stream.get(), &pw.streamListener, &kStreamEvents, &pw);

    // The formats the conversion takes: 32-bit pixels, blue or red first, any size and rate.
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1), defSize = SPA_RECTANGLE(1920, 1080),
                        maxSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction minRate = SPA_FRACTION(0, 1), defRate = SPA_FRACTION(30, 1),
                       maxRate = SPA_FRACTION(240, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&minRate, &minRate, &maxRate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const int rc = pw_stream_connect(
        pw.stream.get(), PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (rc < 0) {
        *error = std::string("cannot connect to the screen cast's stream: ") + spa_strerror(rc);
        return false;
    }
    return true;
}

bool RillPipeWireStream::waitForFormat(int timeoutMs, const std::function<bool()>& keepWaiting,
                                       std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && (!keepWaiting || keepWaiting())) {
        {
            LoopLock lock(pw_->loop.get());
            if (pw_->broken) {
                *error = pw_->why;
                return false;
            }
            if (pw_->format.size.width > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "the screen cast's stream settled on no picture format";
    return false;
}

bool RillPipeWireStream::lease(uint64_t* sequence, bool again, View* view) {
    LoopLock lock(pw_->loop.get());
    Pw& pw = *pw_;
    if (pw.newest && pw.sequence != *sequence) {
        if (pw.lent) {
            // Two lent in a row without a new picture between cannot happen: the second
            // needs a newer one, whose cycle returned `done`.
            if (pw.done) pw_stream_queue_buffer(pw.stream.get(), pw.done);
            pw.done = pw.lent;
        }
        pw.lent = std::exchange(pw.newest, nullptr);
        pw.lentView = pw.newestView;
        *sequence = pw.sequence;
    } else if (!again || !pw.lent) {
        return false;
    }
    *view = pw.lentView;
    // Taken while PipeWire's thread is held: it cannot take the buffer away in between.
    pw.reading.lock();
    const int dmabuf = Pw::dmabufOf(pw.lent);
    if (dmabuf >= 0) dmabufSync(dmabuf, DMA_BUF_SYNC_START);
    return true;
}

void RillPipeWireStream::endLease() {
    // The lent buffer cannot go away while `reading` is held, so it is still there to end.
    const int dmabuf = pw_->lent ? Pw::dmabufOf(pw_->lent) : -1;
    if (dmabuf >= 0) dmabufSync(dmabuf, DMA_BUF_SYNC_END);
    pw_->reading.unlock();
}

int RillPipeWireStream::width() const {
    LoopLock lock(pw_->loop.get());
    return static_cast<int>(pw_->format.size.width);
}

int RillPipeWireStream::height() const {
    LoopLock lock(pw_->loop.get());
    return static_cast<int>(pw_->format.size.height);
}

bool RillPipeWireStream::failed(std::string* why) const {
    LoopLock lock(pw_->loop.get());
    if (pw_->broken && why) *why = pw_->why;
    return pw_->broken;
}

std::string RillPipeWireStream::formatName() const {
    if (!pw_->loop) return "";
    LoopLock lock(pw_->loop.get());
    const char* name = spa_debug_type_find_short_name(spa_type_video_format, pw_->format.format);
    return name ? name : "";
}
