/*
 * Declares the calls an OpenXR application makes on this runtime, each reporting success or
 * failure as an XrResult. Control runs from an instance to a system and a session, and spaces and
 * swapchains are then tied to the session whose frames refer to them. Session calls queue state
 * changes, and the state gates later calls: a session begins only in READY and ends only in
 * STOPPING. Between those, frames pass through wait, begin and end in that order, and xrEndFrame
 * checks the submitted layers against the spaces and swapchains of its own session.
 */
#pragma once
// Every entry point the runtime answers: the core functions of OpenXR 1.0 and
// those of its two extensions. They live in a namespace of their own so that
// they never bind to the loader's exported functions of the same names.
#include "runtime_state.h"

namespace kvxr::api {

// Callers receive a generic PFN_xrVoidFunction and cast it to the real function type. The compiler
// can't check that cast, so a signature in this header must stay identical to the OpenXR prototype
// of the same name, calling convention included.
XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
// Follows the OpenXR two-call idiom, as do the other functions with a capacity, a count and an
// array: a capacity of 0 asks only for the count, and a second call with a large enough array
// fetches the elements.
XrResult XRAPI_CALL xrEnumerateApiLayerProperties(uint32_t propertyCapacityInput, uint32_t* propertyCountOutput,
                                                  XrApiLayerProperties* properties);
XrResult XRAPI_CALL xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t propertyCapacityInput,
                                                           uint32_t* propertyCountOutput,
                                                           XrExtensionProperties* properties);
XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance);
XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance);
XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* instanceProperties);
// Applications learn of session state changes here. The session functions queue them rather than
// hand them back, so an application that stops polling doesn't find out that it may begin or must
// end its session.
XrResult XRAPI_CALL xrPollEvent(XrInstance instance, XrEventDataBuffer* eventData);
// The array bound in the parameter is documentation only: the parameter is a plain char pointer,
// so the compiler doesn't reject a smaller buffer.
XrResult XRAPI_CALL xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]);
XrResult XRAPI_CALL xrStructureTypeToString(XrInstance instance, XrStructureType value,
                                            char buffer[XR_MAX_STRUCTURE_NAME_SIZE]);
XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId);
XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties);
XrResult XRAPI_CALL xrEnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType viewConfigurationType,
                                                     uint32_t environmentBlendModeCapacityInput,
                                                     uint32_t* environmentBlendModeCountOutput,
                                                     XrEnvironmentBlendMode* environmentBlendModes);
// Accepts one session at a time and fails with XR_ERROR_LIMIT_REACHED while another exists. The
// graphics binding travels in the next chain of createInfo.
XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session);
XrResult XRAPI_CALL xrDestroySession(XrSession session);
XrResult XRAPI_CALL xrEnumerateReferenceSpaces(XrSession session, uint32_t spaceCapacityInput,
                                               uint32_t* spaceCountOutput, XrReferenceSpaceType* spaces);
// The resulting space is bound to this session. xrLocateViews and xrEndFrame answer
// XR_ERROR_HANDLE_INVALID when given a space that belongs to another one.
XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                           XrSpace* space);
XrResult XRAPI_CALL xrGetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType referenceSpaceType,
                                                  XrExtent2Df* bounds);
XrResult XRAPI_CALL xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* createInfo, XrSpace* space);
XrResult XRAPI_CALL xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location);
XrResult XRAPI_CALL xrDestroySpace(XrSpace space);
XrResult XRAPI_CALL xrEnumerateViewConfigurations(XrInstance instance, XrSystemId systemId,
                                                  uint32_t viewConfigurationTypeCapacityInput,
                                                  uint32_t* viewConfigurationTypeCountOutput,
                                                  XrViewConfigurationType* viewConfigurationTypes);
XrResult XRAPI_CALL xrGetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType viewConfigurationType,
                                                     XrViewConfigurationProperties* configurationProperties);
XrResult XRAPI_CALL xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                      XrViewConfigurationType viewConfigurationType,
                                                      uint32_t viewCapacityInput, uint32_t* viewCountOutput,
                                                      XrViewConfigurationView* views);
XrResult XRAPI_CALL xrEnumerateSwapchainFormats(XrSession session, uint32_t formatCapacityInput,
                                                uint32_t* formatCountOutput, int64_t* formats);
// The swapchain's width, height and array size later limit the image rectangle and array index
// that a projection view may name in xrEndFrame.
XrResult XRAPI_CALL xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                      XrSwapchain* swapchain);
XrResult XRAPI_CALL xrDestroySwapchain(XrSwapchain swapchain);
// The caller passes an array of the graphics API's own image structure, cast to the base header.
// Elements must be stepped over by the size of that real structure, not by the size of the base
// header.
XrResult XRAPI_CALL xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput,
                                               uint32_t* imageCountOutput, XrSwapchainImageBaseHeader* images);
XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                            uint32_t* index);
XrResult XRAPI_CALL xrWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* waitInfo);
// A projection layer may use a swapchain only once an image of it has been released; before that,
// xrEndFrame answers XR_ERROR_LAYER_INVALID.
XrResult XRAPI_CALL xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo);
// Only the primary stereo view configuration is accepted, even though the number of views itself
// comes from the test script.
XrResult XRAPI_CALL xrBeginSession(XrSession session, const XrSessionBeginInfo* beginInfo);
XrResult XRAPI_CALL xrEndSession(XrSession session);
// Asks for the end of the session but doesn't end it: the application still has to see STOPPING
// and call xrEndSession.
XrResult XRAPI_CALL xrRequestExitSession(XrSession session);
// May block the calling thread until the next frame slot. frameWaitInfo may be null, while
// frameState must be given with its type already set.
XrResult XRAPI_CALL xrWaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo, XrFrameState* frameState);
// Needs a successful xrWaitFrame before it, and one wait pays for one begin. frameBeginInfo may be
// null.
XrResult XRAPI_CALL xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo);
// displayTime must be exactly the predicted time of the frame that was begun. A frame with no
// layers is valid.
XrResult XRAPI_CALL xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo);
// Works on a session that isn't running, as long as it isn't lost. Each element of views needs its
// type set before the call that fills it.
XrResult XRAPI_CALL xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                                  uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views);
XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* pathString, XrPath* path);
XrResult XRAPI_CALL xrPathToString(XrInstance instance, XrPath path, uint32_t bufferCapacityInput,
                                   uint32_t* bufferCountOutput, char* buffer);
XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* createInfo,
                                      XrActionSet* actionSet);
XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet actionSet);
XrResult XRAPI_CALL xrCreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo, XrAction* action);
XrResult XRAPI_CALL xrDestroyAction(XrAction action);
XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(XrInstance instance,
                                                        const XrInteractionProfileSuggestedBinding* suggestedBindings);
XrResult XRAPI_CALL xrAttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* attachInfo);
XrResult XRAPI_CALL xrGetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                   XrInteractionProfileState* interactionProfile);
XrResult XRAPI_CALL xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* getInfo,
                                            XrActionStateBoolean* state);
XrResult XRAPI_CALL xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* getInfo,
                                          XrActionStateFloat* state);
XrResult XRAPI_CALL xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* getInfo,
                                             XrActionStateVector2f* state);
XrResult XRAPI_CALL xrGetActionStatePose(XrSession session, const XrActionStateGetInfo* getInfo,
                                         XrActionStatePose* state);
XrResult XRAPI_CALL xrSyncActions(XrSession session, const XrActionsSyncInfo* syncInfo);
XrResult XRAPI_CALL xrEnumerateBoundSourcesForAction(XrSession session,
                                                     const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                                     uint32_t sourceCapacityInput, uint32_t* sourceCountOutput,
                                                     XrPath* sources);
XrResult XRAPI_CALL xrGetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* getInfo,
                                                  uint32_t bufferCapacityInput, uint32_t* bufferCountOutput,
                                                  char* buffer);
// hapticFeedback points to a larger structure seen through its base header, so its type field has
// to be checked before it is cast.
XrResult XRAPI_CALL xrApplyHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo,
                                          const XrHapticBaseHeader* hapticFeedback);
XrResult XRAPI_CALL xrStopHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo);
// Has to come before xrCreateSession, which otherwise answers
// XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING.
XrResult XRAPI_CALL xrGetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                                       XrGraphicsRequirementsOpenGLKHR* graphicsRequirements);

}  // namespace kvxr::api
