#include "platform/gst/GstRuntime.h"

#include <QStringList>

#include <gst/gst.h>


namespace tovari::gst {
namespace {

struct Requirement {
    const char* element;
    const char* package;
};

// Every element the media layer creates, with the Debian package that ships it.
constexpr Requirement kRequirements[] = {
    {"webrtcbin", "gstreamer1.0-plugins-bad"},  {"dtlsdec", "gstreamer1.0-plugins-bad"},
    {"srtpenc", "gstreamer1.0-plugins-bad"},    {"sctpenc", "gstreamer1.0-plugins-bad"},
    {"nicesrc", "gstreamer1.0-nice"},           {"appsrc", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"}, {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"}, {"opusenc", "gstreamer1.0-plugins-base"},
    {"x264enc", "gstreamer1.0-plugins-ugly"},   {"rtph264pay", "gstreamer1.0-plugins-good"},
    {"rtpopuspay", "gstreamer1.0-plugins-good"}, {"rtpbin", "gstreamer1.0-plugins-good"},
};

Result<void> check()
{
    gst_init(nullptr, nullptr);
    QStringList missing;
    QStringList packages;
    for (const Requirement& requirement : kRequirements) {
        GstElementFactory* factory = gst_element_factory_find(requirement.element);
        if (factory) {
            gst_object_unref(factory);
            continue;
        }
        missing.append(QString::fromLatin1(requirement.element));
        if (!packages.contains(QLatin1String(requirement.package)))
            packages.append(QString::fromLatin1(requirement.package));
    }
    if (!missing.isEmpty()) {
        return Error{QStringLiteral("GStreamer elements missing: %1 (install the Debian package(s) %2)")
                         .arg(missing.join(QStringLiteral(", ")), packages.join(QStringLiteral(", ")))};
    }
    // The DTLS elements share one generated certificate per process; asking a decoder for its
    // certificate makes it now rather than during the first negotiation.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
        gchar* pem = nullptr;
        g_object_get(dtls, "pem", &pem, nullptr);
        g_free(pem);
        gst_object_unref(dtls);
    }
    return {};
}

}  // namespace

Result<void> ensureRuntime()
{
    static const Result<void> result = check();  // thread-safe initialisation, once
    return result;
}

}  // namespace tovari::gst
