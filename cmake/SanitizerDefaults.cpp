// Suppressions for sanitizer reports that come from system libraries, not from our code.
// Linked into every program and test; read only by sanitizer builds. Keep each entry narrow and
// say where it comes from.

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#endif

extern "C" {

const char* __asan_default_options();
const char* __lsan_default_suppressions();
const char* __tsan_default_suppressions();

const char* __asan_default_options()
{
    // Whole allocation stacks: the fast unwinder stops inside GLib (built without frame
    // pointers), and the suppression below needs the frames above it.
    return "fast_unwind_on_malloc=0";
}

const char* __lsan_default_suppressions()
{
    // GLib-based libraries that GStreamer loads with its plugins allocate once in their
    // load-time constructors and keep it for the life of the process.
    return "leak:_dl_init\n"
           // OpenSSL 3 (the server's password hashing, Qt's TLS backend, GStreamer's DTLS) keeps
           // its random generators and error queue per process and per thread, freed by its own
           // exit handler or at a thread's end: not for threads still alive when the leak check
           // runs, such as a thread pool's idle ones.
           "leak:RAND_get0_primary\n"
           "leak:RAND_get0_public\n"
           "leak:RAND_get0_private\n"
           "leak:ERR_clear_error\n"
           // Qt's TLS backend fills OpenSSL's algorithm cache once, on first use.
           "leak:libqopensslbackend.so\n"
           // libdbus keeps the last read buffer of a connection that Qt's D-Bus thread never
           // closes before exit.
           "leak:_dbus_read\n"
           // GStreamer's plugin registry, loaded once and kept for the process.
           "leak:gst_update_registry\n"
           // Qt Quick's image cache and the scene graph's textures made from it keep what they
           // loaded for the process (the same few images however many views come and go).
           "leak:QQuickPixmap::load\n"
           "leak:QSGRenderContext::textureForFactory\n"
           // Mesa's once-per-process state of its first GL context, and what its shader
           // compiler (LLVM) hangs from it; the driver is unloaded before the check, so only its
           // loader and LLVM name the stacks.
           "leak:libGLX_mesa.so.0\n"
           "leak:libLLVM\n";
}

const char* __tsan_default_suppressions()
{
    // GLib, GObject, gio and GStreamer are not instrumented and synchronise through
    // futex-based primitives that ThreadSanitizer cannot see, so their own threads (gdbus,
    // streaming threads, webrtcbin's, libnice's, the DTLS elements' OpenSSL calls under
    // GStreamer's locks) look racy, and GObject's type lock looks locked twice. Races between
    // our own frames are still reported.
    return "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgstreamer-1.0.so.0\n"
           "race:libgstbase-1.0.so.0\n"
           "race:libgstwebrtc\n"
           "race:libgstdtls.so\n"
           "race:libgstsctp.so\n"
           // The RTP plugin (a receiver's jitter buffer and depayloader) likewise.
           "race:libgstrtp.so\n"
           // The video library, where the encoder reads the caps the capture thread set on the
           // source: they pass between the two through the source's futex-based queue.
           "race:libgstvideo-1.0.so.0\n"
           "race:libnice.so.10\n"
           // OpenSSL, also when a plugin opens it by its unversioned name.
           "race:libssl.so\n"
           "race:libcrypto.so\n"
           "mutex:libgobject-2.0.so.0\n"
           // glibc frees a finished thread's dynamic TLS without a sign ThreadSanitizer sees.
           "race:_dl_deallocate_tls\n"
           // Qt is not instrumented either, and hands over between its own threads (the
           // network access thread, the xcb event reader, QFuture's and QThread's ends) through
           // futex-based locks. What ThreadSanitizer does see of it are the calls it makes into
           // the C library: its allocations, copies and condition variables, which then look
           // unordered with the main thread's. Those calls are not checked; the memory accesses
           // of our own code, Qt's inline templates included, still are.
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Network.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           // The QML engine compiles and loads documents on its type loader thread and hands the
           // results (compilation units, type and property caches) to the main thread, which
           // frees them, under its own locks; the thread's end is a futex wait as well.
           "called_from_lib:libQt6Qml.so.6\n"
           // Qt Quick's scene graph renders on its own thread, which it starts and stops and
           // hands each frame to and from the main thread through Qt's futex-based locks.
           "called_from_lib:libQt6Quick.so.6\n"
           // Mesa's software OpenGL (what Qt Quick draws with on Xvfb) on that render thread:
           // its own locks and the context's teardown on the main thread after the thread ended.
           // Races only: both are unloaded at exit, which called_from_lib does not allow.
           "race:swrast_dri.so\n"
           "race:libGLX_mesa.so.0\n"
           // Making a GL context (Qt's GLX integration, libGLX, Mesa), Xlib's display lock and
           // GLX's own are taken in either order on one thread, and GLX's through calls the
           // sanitizer does not see; all of these locks are theirs.
           "deadlock:libGLX.so.0\n"
           "deadlock:libX11.so.6\n"
           "mutex:libX11.so.6\n"
           "mutex:libqxcb-glx-integration.so\n"
           // The QML cache lookup table that qmlcachegen generates (compiled into the program),
           // read by that loader thread and destroyed at exit after the thread's unseen end.
           "race:_qmlcache_loader.cpp\n"
           // libdbus (the toolkit's accessibility bus) locks through its own wrappers, in an
           // order ThreadSanitizer cannot follow.
           "called_from_lib:libdbus-1.so.3\n"
           "race:libdbus-1.so.3\n"
           "deadlock:libdbus-1.so.3\n"
           // libxcb's connection teardown at the toolkit's exit destroys its extension-cache
           // lock as taken, as far as ThreadSanitizer can tell.
           "mutex:libxcb.so.1\n"
           // NSPR, under the NSS that libsrtp2 (the srtp plugin) uses for its ciphers, keeps its
           // own allocator and locks on the streaming threads. Only its races: ignoring its calls
           // as well loses half of its lock pairs.
           "race:libnspr4.so\n"
           // NSS itself likewise.
           "race:libnss3.so\n"
           "race:libnssutil3.so\n"
           "race:libsoftokn3.so\n"
           "race:libfreeblpriv3.so\n"
           "race:libssl3.so\n"
           // libsrtp2 allocates a stream's state on one streaming thread and clears it on
           // another, ordered by GStreamer's locks.
           "race:libsrtp2.so.1\n"
           // libnice's UPnP helper (gupnp-igd) starts a GLib thread that it never joins.
           "thread:libglib-2.0.so.0\n";
}

#if defined(__SANITIZE_THREAD__)
// QProcess (Qt 6.4's forkfd) starts children with clone(CLONE_VM | CLONE_VFORK). The
// ThreadSanitizer of g++ 12 (libtsan.so.2) intercepts clone and does its fork bookkeeping in
// the child as well as in the parent; with CLONE_VM both work on the parent thread's own state,
// so it is undone twice and from then on that thread's locks and atomics are ignored: after the
// first Xvfb, xclip or server a test starts, every hand-over from the main thread looks like a
// race. Such children are started as by fork instead, which the sanitizer handles. The child
// only execs, so it needs nothing of the parent's memory after the copy.
int clone(int (*entry)(void*), void* stack, int flags, void* argument, ...) noexcept
{
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    // The sanitizer's interceptor, which passes on to the C library.
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(entry, stack, flags, argument, parentTid, tls, childTid);
}
#endif

}  // extern "C"
