// Colour swapchains of GL textures, OpenXR's acquire, wait and release order,
// and the read-back of submitted images.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdio>

#include "colour_encoding.h"
#include "entry_points.h"
#include "internal.h"
#include "lookups.h"

namespace kvxr {

// This is also the number of images an application can hold acquired at once, since
// xrAcquireSwapchainImage compares against the texture count.
constexpr uint32_t kImagesPerSwapchain = 3;

// GL calls act on whichever context is current on the calling thread, so xrCreateSwapchain asks
// this before it makes textures.
bool session_context_current(const SessionObject& session) { return current_gl_context() == session.context; }

namespace {

// The colour the display shows for each stored component value of an image
// of the format, as a compositor samples it.
const std::array<uint8_t, 256>& shown_components(int64_t format) {
    // With 256 possible byte values, a table per encoding replaces a conversion for each component
    // of each pixel in read_back.
    static const auto table = [](bool srgb_image) {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[size_t(v)] = shown_component(uint8_t(v), srgb_image);
        return t;
    };
    // Both tables are built once, on the first call, and the returned reference stays valid
    // afterwards.
    static const std::array<uint8_t, 256> linear = table(false), srgb = table(true);
    // Whatever is not GL_SRGB8_ALPHA8 counts as linear, which fits because xrCreateSwapchain
    // accepts just that format and GL_RGBA8.
    return format == GL_SRGB8_ALPHA8 ? srgb : linear;
}

}  // namespace

// Copies the whole texture to memory, then picks out the rectangle while flipping and converting
// it. The index must name one of the chain's textures and the rectangle must lie inside the image,
// because both are used for indexing as given. The GL state touched on the way is put back for the
// application.
void read_back(const SwapchainObject& chain, uint32_t index, const XrRect2Di& rect, uint32_t eye) {
    GLint old_texture = 0, old_alignment = 0, old_row_length = 0;
    unsigned old_pack_buffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    glGetIntegerv(GL_PACK_ALIGNMENT, &old_alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &old_row_length);
    // With a pixel pack buffer bound, glGetTexImage would take the pointer as an offset into that
    // buffer instead of writing to memory.
    bind_pixel_pack_buffer(0, &old_pack_buffer);
    // Rows must be packed without gaps to match the size of the vector. An alignment of 8 left by
    // the application would pad a 3 pixel row from 12 bytes to 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, chain.textures[index]);
    // glGetTexImage returns a full level and takes no rectangle, so the buffer has the size of the
    // image, not of the eye's part.
    std::vector<uint8_t> whole(size_t(chain.width) * chain.height * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, whole.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    glPixelStorei(GL_PACK_ALIGNMENT, old_alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, old_row_length);
    bind_pixel_pack_buffer(old_pack_buffer, nullptr);
    // GL rows go bottom up; the eye image is kept top row first, as shown.
    const std::array<uint8_t, 256>& shown = shown_components(chain.format);
    const uint32_t w = uint32_t(rect.extent.width), h = uint32_t(rect.extent.height);
    auto& out = state().eye_images[eye];
    out.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        // For offset.y = 10 and h = 4, output row 0 comes from GL row 13 and output row 3 from GL
        // row 10.
        const uint32_t source_row = uint32_t(rect.offset.y) + (h - 1 - y);
        const uint8_t* from = &whole[(size_t(source_row) * chain.width + uint32_t(rect.offset.x)) * 4];
        uint8_t* to = &out[size_t(y) * w * 4];
        // Each fourth byte is alpha and bypasses the table.
        for (size_t i = 0; i < size_t(w) * 4; ++i) to[i] = i % 4 == 3 ? from[i] : shown[from[i]];
    }
    // The size has to change together with the pixels: write_eye_images skips an eye whose byte
    // count does not match width * height * 4.
    counts().eye_image_width[eye] = w;
    counts().eye_image_height[eye] = h;
}

}  // namespace kvxr

namespace kvxr::api {

XrResult XRAPI_CALL xrEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
    KVXR_ENTER("xrEnumerateSwapchainFormats");
    if (!find_session(session)) return XR_ERROR_HANDLE_INVALID;
    const KvXrTestScript& sc = script();
    // The script's count may exceed its array, so it is capped before it becomes the number of
    // elements to read.
    const uint32_t n = sc.format_count < KV_XR_TEST_MAX_FORMATS ? sc.format_count : KV_XR_TEST_MAX_FORMATS;
    return two_call(capacity, count, formats, n, [&](uint32_t i, int64_t& f) {
        f = sc.formats[i];
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
    KVXR_ENTER("xrCreateSwapchain");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || !swapchain || info->type != XR_TYPE_SWAPCHAIN_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    const KvXrTestScript& sc = script();
    // A format must be both offered by the script and one of the two handled here. A script can
    // thus enumerate a format whose creation is then refused.
    bool listed = false;
    for (uint32_t i = 0; i < sc.format_count && i < KV_XR_TEST_MAX_FORMATS; ++i)
        listed = listed || sc.formats[i] == info->format;
    if (!listed || (info->format != GL_RGBA8 && info->format != GL_SRGB8_ALPHA8))
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    if (info->createFlags != 0) return XR_ERROR_FEATURE_UNSUPPORTED;
    if (info->width == 0 || info->height == 0 || info->width > 4096 || info->height > 4096 || info->sampleCount != 1 ||
        info->faceCount != 1 || info->arraySize != 1 || info->mipCount != 1)
        return XR_ERROR_VALIDATION_FAILURE;
    // The textures become names of the current context, and destroy_swapchain later deletes them
    // through the session's context, so the two must be the same.
    if (!session_context_current(*s)) {
        std::fprintf(stderr, "openxr test runtime: xrCreateSwapchain: the session's GL context is not current\n");
        return XR_ERROR_RUNTIME_FAILURE;
    }
    SwapchainObject object;
    object.session = id_of(session);
    object.format = info->format;
    object.width = info->width;
    object.height = info->height;
    object.textures.resize(kImagesPerSwapchain);
    // The application's 2D binding is saved because the loop below rebinds it for each image.
    GLint old_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    glGenTextures(GLsizei(kImagesPerSwapchain), object.textures.data());
    for (uint32_t texture : object.textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Level 0 is the one level given storage, so the mip chain is declared to end there.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(info->format), GLsizei(info->width), GLsizei(info->height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    if (glGetError() != GL_NO_ERROR) {
        // No handle or count exists yet at this point, so deleting the textures undoes the whole
        // attempt.
        glDeleteTextures(GLsizei(kImagesPerSwapchain), object.textures.data());
        return XR_ERROR_RUNTIME_FAILURE;
    }
    const uint64_t id = new_handle();
    // From here the state owns the texture names, and destroy_swapchain releases them.
    state().swapchains[id] = std::move(object);
    ++counts().swapchains;
    *swapchain = handle_of<XrSwapchain>(id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroySwapchain(XrSwapchain swapchain) {
    KVXR_ENTER("xrDestroySwapchain");
    if (!find_swapchain(swapchain)) return XR_ERROR_HANDLE_INVALID;
    destroy_swapchain(id_of(swapchain), false);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    KVXR_ENTER("xrEnumerateSwapchainImages");
    SwapchainObject* chain = find_swapchain(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    // The cast comes before two_call because the elements must be stepped through at the size of
    // the OpenGL structure, not of the base header.
    auto* gl_images = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    return two_call(capacity, count, gl_images, uint32_t(chain->textures.size()),
                    [&](uint32_t i, XrSwapchainImageOpenGLKHR& image) {
                        // The caller must set the type of each element beforehand. The check runs
                        // element by element, so images before a bad one have already been filled
                        // in.
                        if (image.type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
                        image.image = chain->textures[i];
                        return XR_SUCCESS;
                    });
}

XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* info,
                                            uint32_t* index) {
    KVXR_ENTER("xrAcquireSwapchainImage");
    SwapchainObject* chain = find_swapchain(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    if ((info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) || !index) return XR_ERROR_VALIDATION_FAILURE;
    // Fails once each image is held: with three textures, a fourth acquire without a release is
    // out of order.
    if (chain->acquired.size() >= chain->textures.size()) return XR_ERROR_CALL_ORDER_INVALID;
    *index = chain->next_acquire;
    // Indices are handed out in a ring, 0, 1, 2, 0, and queued so that waiting and releasing
    // follow the order of acquisition.
    chain->acquired.push_back(chain->next_acquire);
    chain->next_acquire = (chain->next_acquire + 1) % uint32_t(chain->textures.size());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* info) {
    KVXR_ENTER("xrWaitSwapchainImage");
    SwapchainObject* chain = find_swapchain(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // A wait concerns the oldest acquired image. After acquiring 0 and 1, the first wait covers 0,
    // a second is refused until 0 is released, and the next then covers 1.
    if (chain->acquired.empty() || chain->front_waited) return XR_ERROR_CALL_ORDER_INVALID;
    chain->front_waited = true;  // images are always ready at once
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* info) {
    KVXR_ENTER("xrReleaseSwapchainImage");
    SwapchainObject* chain = find_swapchain(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    if (info && info->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // The flag is set only while the queue has an image and cleared on release, so front() below
    // has an element to return.
    if (!chain->front_waited) return XR_ERROR_CALL_ORDER_INVALID;
    chain->last_released = int(chain->acquired.front());
    chain->acquired.pop_front();
    // The next image in the queue needs a wait of its own before it can be released.
    chain->front_waited = false;
    return XR_SUCCESS;
}

}  // namespace kvxr::api
