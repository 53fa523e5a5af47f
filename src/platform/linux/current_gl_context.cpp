#include "platform/current_gl_context.h"

#include <GL/glx.h>

namespace platform {

bool current_gl_context(CurrentGlContext& out) {
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context || drawable == 0) return false;
    int config_id = 0;
    if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &config_id) != Success) return false;
    int screen = 0;
    if (glXQueryContext(display, context, GLX_SCREEN, &screen) != Success) screen = DefaultScreen(display);
    const int attributes[] = {GLX_FBCONFIG_ID, config_id, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    if (!configs || count < 1) {
        if (configs) XFree(configs);
        return false;
    }
    GLXFBConfig config = configs[0];
    XFree(configs);
    int visual = 0;
    glXGetFBConfigAttrib(display, config, GLX_VISUAL_ID, &visual);
    out.display = display;
    out.drawable = drawable;
    out.context = context;
    out.fb_config = config;
    out.visual_id = static_cast<uint32_t>(visual);
    return true;
}

void* current_gl_context_handle() { return static_cast<void*>(glXGetCurrentContext()); }

void* gl_procedure_address(const char* name) {
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

bool current_drawable_size(int& width, int& height) {
    Display* display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || drawable == 0) return false;
    unsigned w = 0, h = 0;
    glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
    glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}  // namespace platform
