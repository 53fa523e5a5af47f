// Reference spaces (LOCAL, VIEW, STAGE), action spaces and xrLocateSpace.
#include <cstdio>

#include "entry_points.h"
#include "internal.h"
#include "lookups.h"

namespace kvxr {

// Both ends of xrLocateSpace go through here. The anchor is the origin of the space in LOCAL, and
// the offset given at creation is applied inside the anchor's own frame. A LOCAL reference space
// matches none of the branches, so it keeps the identity anchor and 0xF, the four valid and
// tracked bits for orientation and position.
void space_in_local(const SpaceObject& space, XrPosef* pose, XrSpaceLocationFlags* flags) {
    const KvXrTestScript& sc = script();
    XrPosef anchor{{0, 0, 0, 1}, {0, 0, 0}};
    XrSpaceLocationFlags anchor_flags = 0xF;
    // The kind is tested before the type because xrCreateActionSpace never sets the type of its
    // object.
    if (space.kind == SpaceKind::action) {
        auto it = state().actions.find(space.action);
        // Cleared before the lookup because a space can outlive its action: destroy_action leaves
        // the spaces alone. Such a space then reports flags 0 instead of an error.
        anchor_flags = 0;
        if (it != state().actions.end()) action_pose_in_local(it->second, space.subaction, &anchor, &anchor_flags);
    } else if (space.type == XR_REFERENCE_SPACE_TYPE_VIEW) {
        anchor = to_pose(sc.head);
        anchor_flags = sc.head_flags;
    } else if (space.type == XR_REFERENCE_SPACE_TYPE_STAGE) {
        anchor = to_pose(sc.stage);
    }
    *pose = compose(anchor, space.offset);
    *flags = anchor_flags;
}

}  // namespace kvxr

namespace kvxr::api {
namespace {

bool valid_pose(const XrPosef& pose) { return is_unit(pose.orientation); }

// Stores a copy under a fresh handle and raises the live count, which destroy_space lowers again.
// Callers validate first, so a rejected request uses up no handle.
XrResult add_space(const SpaceObject& object, XrSpace* space) {
    const uint64_t id = new_handle();
    state().spaces[id] = object;
    ++counts().spaces;
    *space = handle_of<XrSpace>(id);
    return XR_SUCCESS;
}

}  // namespace

XrResult XRAPI_CALL xrEnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                               XrReferenceSpaceType* spaces) {
    KVXR_ENTER("xrEnumerateReferenceSpaces");
    if (!find_session(session)) return XR_ERROR_HANDLE_INVALID;
    static const XrReferenceSpaceType kinds[] = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                                 XR_REFERENCE_SPACE_TYPE_STAGE};
    return two_call(capacity, count, spaces, 3, [&](uint32_t i, XrReferenceSpaceType& t) {
        t = kinds[i];
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    KVXR_ENTER("xrCreateReferenceSpace");
    if (!find_session(session)) return XR_ERROR_HANDLE_INVALID;
    if (!info || !space || info->type != XR_TYPE_REFERENCE_SPACE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_LOCAL &&
        info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_VIEW &&
        info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_STAGE)
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    // A zero quaternion fails here too; it could not serve as a rotation in compose or invert.
    if (!valid_pose(info->poseInReferenceSpace)) return XR_ERROR_POSE_INVALID;
    SpaceObject object;
    object.session = id_of(session);
    object.kind = SpaceKind::reference;
    object.type = info->referenceSpaceType;
    object.offset = info->poseInReferenceSpace;
    return add_space(object, space);
}

XrResult XRAPI_CALL xrGetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds) {
    KVXR_ENTER("xrGetReferenceSpaceBoundsRect");
    if (!find_session(session)) return XR_ERROR_HANDLE_INVALID;
    if (!bounds) return XR_ERROR_VALIDATION_FAILURE;
    if (type != XR_REFERENCE_SPACE_TYPE_LOCAL && type != XR_REFERENCE_SPACE_TYPE_VIEW &&
        type != XR_REFERENCE_SPACE_TYPE_STAGE)
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    // Just STAGE has an extent. The others get a zero rectangle with XR_SPACE_BOUNDS_UNAVAILABLE,
    // which is a success code in OpenXR, so XR_SUCCEEDED holds for it.
    if (type != XR_REFERENCE_SPACE_TYPE_STAGE) {
        *bounds = {0, 0};
        return XR_SPACE_BOUNDS_UNAVAILABLE;
    }
    *bounds = {2.0f, 2.0f};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    KVXR_ENTER("xrCreateActionSpace");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || !space || info->type != XR_TYPE_ACTION_SPACE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    ActionObject* action = find_action(info->action);
    if (!action) return XR_ERROR_HANDLE_INVALID;
    // Indexing would insert an empty set for an unknown id, but destroy_action_set removes the
    // actions along with their set, so a found action does not outlive it.
    if (state().action_sets[action->set].instance != s->instance) return XR_ERROR_HANDLE_INVALID;
    if (action->type != XR_ACTION_TYPE_POSE_INPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
    if (info->subactionPath != XR_NULL_PATH) {
        bool listed = false;
        // The path must be one the action lists. An action without subaction paths therefore
        // accepts XR_NULL_PATH alone.
        for (XrPath p : action->subactions) listed = listed || p == info->subactionPath;
        if (!listed) return XR_ERROR_PATH_UNSUPPORTED;
    }
    if (!valid_pose(info->poseInActionSpace)) return XR_ERROR_POSE_INVALID;
    SpaceObject object;
    object.session = id_of(session);
    object.kind = SpaceKind::action;
    object.action = id_of(info->action);
    object.subaction = info->subactionPath;
    object.offset = info->poseInActionSpace;
    return add_space(object, space);
}

XrResult XRAPI_CALL xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    KVXR_ENTER("xrLocateSpace");
    const SpaceObject* a = find_space(space);
    const SpaceObject* b = find_space(baseSpace);
    if (!a || !b) return XR_ERROR_HANDLE_INVALID;
    if (a->session != b->session) return XR_ERROR_VALIDATION_FAILURE;
    if (!location || location->type != XR_TYPE_SPACE_LOCATION) return XR_ERROR_VALIDATION_FAILURE;
    // The time is checked for being positive and then plays no further part: the poses follow the
    // script as it stands at the call.
    if (time <= 0) return XR_ERROR_TIME_INVALID;
    XrPosef pa, pb;
    XrSpaceLocationFlags fa = 0, fb = 0;
    space_in_local(*a, &pa, &fa);
    space_in_local(*b, &pb, &fb);
    // A bit survives only if both spaces have it: 0xF against 0x3 gives 0x3.
    location->locationFlags = fa & fb;
    // Inverting the base pose leads from LOCAL into the base space. Without rotation, a space at x
    // = 3 seen from a base at x = 1 comes out at x = 2. With no flags left, the pose is the
    // identity.
    location->pose = location->locationFlags ? compose(invert(pb), pa) : XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroySpace(XrSpace space) {
    KVXR_ENTER("xrDestroySpace");
    if (!find_space(space)) return XR_ERROR_HANDLE_INVALID;
    // The false marks a destruction the application asked for, which stays out of
    // implicit_destroys.
    destroy_space(id_of(space), false);
    return XR_SUCCESS;
}

}  // namespace kvxr::api
