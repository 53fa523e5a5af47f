/*
 * Gives an eye an sRGB picture texture and copies it into a linear swapchain image by drawing one
 * textured quad. Texture sampling does the decoding, so no shader is needed. Creation and deletion
 * bracket the eye's life, and conversion runs in between, once the eye has been drawn into the
 * picture.
 */
#include "render/xr_linear_eye.h"

namespace qova::kelvane::recomp {

void create_linear_eye_picture(XrEyeRecord& eye) {
    XrLayerState& xr = xr_layer();
    GLint old_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    glGenTextures(1, &eye.picture);
    glBindTexture(GL_TEXTURE_2D, eye.picture);
    // Texel for pixel: the conversion samples each texel at its centre.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The null pointer only allocates storage, so the texels are undefined until the eye is drawn.
    // Width and height must be set in the eye beforehand.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(eye.width),
                 static_cast<GLsizei>(eye.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_texture));
    xr.gl.gen_framebuffers(1, &eye.conversion_framebuffer);
}

// Each handle is tested on its own, so a half built eye can be passed. Zeroing them makes a second
// call do nothing.
void delete_linear_eye_picture(XrEyeRecord& eye) {
    XrLayerState& xr = xr_layer();
    if (eye.conversion_framebuffer && xr.gl.delete_framebuffers) {
        xr.gl.delete_framebuffers(1, &eye.conversion_framebuffer);
    }
    if (eye.picture) glDeleteTextures(1, &eye.picture);
    eye.conversion_framebuffer = 0;
    eye.picture = 0;
}

bool convert_linear_eye_picture(const XrEyeRecord& eye, GLuint image, std::string& error) {
    XrLayerState& xr = xr_layer();
    xr.gl.bind_framebuffer(GL_FRAMEBUFFER, eye.conversion_framebuffer);
    // One framebuffer serves all images of the eye's swapchain, so the given image is attached
    // anew on each call. The completeness check comes before any state is pushed, which lets the
    // failure path return directly.
    xr.gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
    if (xr.gl.check_framebuffer_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "Incomplete OpenXR framebuffer";
        return false;
    }
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, static_cast<GLsizei>(eye.width), static_cast<GLsizei>(eye.height));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum off : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_BLEND, GL_ALPHA_TEST, GL_CULL_FACE,
                       GL_LIGHTING, GL_FOG, GL_DITHER}) {
        glDisable(off);
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, eye.picture);
    // Replace mode takes the texel alone; otherwise the current colour could tint the picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    for (GLenum matrix : {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE}) {
        glMatrixMode(matrix);
        glPushMatrix();
        glLoadIdentity();
    }
    glBegin(GL_QUADS);
    // Texture corner (0, 0) goes to clip corner (-1, -1) and (1, 1) to (1, 1), so the picture is
    // neither flipped nor scaled.
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    for (GLenum matrix : {GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION}) {
        glMatrixMode(matrix);
        glPopMatrix();
    }
    glPopAttrib();
    return true;
}

}  // namespace qova::kelvane::recomp
