// Small owning types for the GLib/GIO objects of the portal exchange, so that every early
// return releases what was made (descriptors: base/unique_fd.h).
#pragma once

#include <gio/gio.h>

#include <utility>

// A reference to a GObject, dropped with g_object_unref.
template <typename T>
class RillGObject {
  public:
    RillGObject() = default;
    explicit RillGObject(T* owned) : p_(owned) {}
    ~RillGObject() { reset(); }
    RillGObject(RillGObject&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RillGObject& operator=(RillGObject&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    RillGObject(const RillGObject&) = delete;
    RillGObject& operator=(const RillGObject&) = delete;
    void reset(T* owned = nullptr) {
        if (p_) g_object_unref(p_);
        p_ = owned;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// A GVariant reference (floating ones are sunk on adoption).
class RillVariant {
  public:
    RillVariant() = default;
    explicit RillVariant(GVariant* v) : v_(v ? g_variant_ref_sink(v) : nullptr) {}
    ~RillVariant() {
        if (v_) g_variant_unref(v_);
    }
    RillVariant(RillVariant&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    RillVariant& operator=(RillVariant&& o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    RillVariant(const RillVariant&) = delete;
    RillVariant& operator=(const RillVariant&) = delete;
    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

  private:
    GVariant* v_ = nullptr;
};

// A GError, freed when it goes out of scope.
struct RillGError {
    GError* error = nullptr;
    ~RillGError() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    const char* text() const { return error ? error->message : "unknown error"; }
};

// A private GMainContext made the calling thread's default while this lives: the portal's
// signals are delivered to it, and only this thread iterates it.
class RillMainContext {
  public:
    RillMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~RillMainContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    RillMainContext(const RillMainContext&) = delete;
    RillMainContext& operator=(const RillMainContext&) = delete;
    GMainContext* get() const { return context_; }

  private:
    GMainContext* context_;
};
