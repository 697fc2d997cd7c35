#include "tests/app/XScreenSize.h"

#ifdef QUENBY_TEST_XRANDR

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <memory>

namespace {

// An error the server reports for a request of ours: Xlib's own handler would end the
// process.
int gServerError = 0;
int KeepServerError(Display*, XErrorEvent* event)
{
    gServerError = event->error_code;
    return 0;
}

} // namespace

std::string SetXScreenSize(int width, int height)
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return "no X server (DISPLAY)";
    Display* server = display.get();
    const Window root = DefaultRootWindow(server);
    int leastWidth = 0, leastHeight = 0, mostWidth = 0, mostHeight = 0;
    if (!XRRGetScreenSizeRange(server, root, &leastWidth, &leastHeight, &mostWidth, &mostHeight))
        return "the X server has no RandR";
    if (width < leastWidth || height < leastHeight || width > mostWidth || height > mostHeight)
        return "the X server's screen takes " + std::to_string(leastWidth) + "x" + std::to_string(leastHeight) +
               " to " + std::to_string(mostWidth) + "x" + std::to_string(mostHeight);
    const std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
        XRRGetScreenResources(server, root), XRRFreeScreenResources);
    if (!resources || resources->ncrtc < 1 || resources->noutput < 1)
        return "the X server's screen has no display to resize";
    XErrorHandler before = XSetErrorHandler(KeepServerError);
    gServerError = 0;
    // The display's picture comes in modes; Xvfb has one, of the size it started with.
    RRMode mode = None;
    for (int i = 0; i < resources->nmode; ++i)
        if (int(resources->modes[i].width) == width && int(resources->modes[i].height) == height)
            mode = resources->modes[i].id;
    if (mode == None) {
        std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo info;
        std::memset(&info, 0, sizeof info);
        info.width = unsigned(width);
        info.height = unsigned(height);
        info.hTotal = unsigned(width);
        info.vTotal = unsigned(height);
        info.dotClock = 60ul * unsigned(width) * unsigned(height);
        info.name = name.data();
        info.nameLength = unsigned(name.size());
        mode = XRRCreateMode(server, root, &info);
        XRRAddOutputMode(server, resources->outputs[0], mode);
    }
    // The screen cannot be smaller than the picture a display shows of it: the display is
    // off while the screen takes its size. Millimetres at 96 dots per inch.
    XGrabServer(server);
    const RRCrtc crtc = resources->crtcs[0];
    Status off = XRRSetCrtcConfig(server, resources.get(), crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRSetScreenSize(server, root, width, height, width * 254 / 960, height * 254 / 960);
    Status on = XRRSetCrtcConfig(server, resources.get(), crtc, CurrentTime, 0, 0, mode, RR_Rotate_0,
                                 &resources->outputs[0], 1);
    XUngrabServer(server);
    XSync(server, False);
    XSetErrorHandler(before);
    if (off != RRSetConfigSuccess || on != RRSetConfigSuccess || gServerError)
        return "the X server refused the size (error " + std::to_string(gServerError) + ")";
    return {};
}

#else

std::string SetXScreenSize(int, int) { return "built without libXrandr (libxrandr-dev, scripts/deps/app.txt)"; }

#endif
