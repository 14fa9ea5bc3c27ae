// Suppressions for sanitizer reports that come from system libraries, not from our code.
// Linked into every test program; read only by sanitizer builds. Keep each entry narrow and
// say where it comes from.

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
    return "leak:_dl_init\n";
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
           "race:libnice.so.10\n"
           "race:libssl.so.3\n"
           "race:libcrypto.so.3\n"
           "mutex:libgobject-2.0.so.0\n"
           // glibc frees a finished thread's dynamic TLS without a sign ThreadSanitizer sees.
           "race:_dl_deallocate_tls\n";
}

}  // extern "C"
