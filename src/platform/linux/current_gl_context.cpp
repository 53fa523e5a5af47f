/*
 * Reports the GLX context that is current on the calling thread, with its drawable, FB config and
 * visual. GLX keeps the current context per thread, so these calls have to come from the thread
 * that made it current. The context does not hand out its config directly, so the config is
 * searched for among those of its screen.
 */
#include "platform/current_gl_context.h"

#include <GL/glx.h>

namespace platform {

namespace {

// The FB config the context was made with: by its id, or, for a context made
// from a visual (glXCreateContext, which SDL uses when no version or profile
// is asked for), which has no id, the config of that visual. Null when none.
GLXFBConfig context_config(Display* display, GLXContext context) {
    int config_id = 0;
    if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &config_id) != Success) return nullptr;
    int screen = 0;
    // Configs are listed per screen, so the search needs one even when the context does not tell
    // its own.
    if (glXQueryContext(display, context, GLX_SCREEN, &screen) != Success) screen = DefaultScreen(display);
    int context_visual = 0;
    if (config_id <= 0 && (glXQueryContext(display, context, GLX_VISUAL_ID_EXT, &context_visual) != Success ||
                           context_visual <= 0))
        return nullptr;
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
    GLXFBConfig found = nullptr;
    for (int i = 0; configs && i < count && !found; ++i) {
        int id = 0, visual = 0;
        glXGetFBConfigAttrib(display, configs[i], GLX_FBCONFIG_ID, &id);
        glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &visual);
        // Several configs can share a visual, so a match by visual takes the first one listed,
        // while an id names exactly one.
        if (config_id > 0 ? id == config_id : visual == context_visual) found = configs[i];
    }
    // Frees just the array; the config handle taken from it stays usable.
    if (configs) XFree(configs);
    return found;
}

}  // namespace

// Fills `out` only after every lookup has succeeded, so on false it is left as it was.
bool current_gl_context(CurrentGlContext& out) {
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context || drawable == 0) return false;
    GLXFBConfig config = context_config(display, context);
    if (!config) return false;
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
    // A non-null address does not prove that the function is supported: GLX may return one for a
    // name it does not know.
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
