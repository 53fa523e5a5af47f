// Action sets, actions, Touch controller bindings, syncing and action states.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "entry_points.h"
#include "internal.h"
#include "lookups.h"

namespace kvxr {
namespace {

// Answers the OpenXR input calls from the test script instead of real controllers. Action sets
// hold actions, xrSuggestInteractionProfileBindings gives those actions binding paths, and
// xrAttachSessionActionSets closes the sets to new actions and opens them for reading.
// xrSyncActions then samples the script into each action's two hand states. The xrGetActionState
// calls read only those stored states, so a script change shows up at the next sync. Objects live
// in maps inside state(), keyed by handle id. Expected order: create, suggest, attach, sync, read.
constexpr const char* kTouchProfile = "/interaction_profiles/oculus/touch_controller";
// The index is the hand number used throughout: 0 left, 1 right. It selects the bit in
// TouchInput::hands and the element of the script's per-hand arrays and of ActionObject::hands, so
// the order must not change.
constexpr const char* kHandPaths[2] = {"/user/hand/left", "/user/hand/right"};

// The kind of value a binding path delivers. compatible() matches it with an action's type, and
// sample_hand uses it to decide which script values to read.
enum class Component { grip_pose, aim_pose, stick, scalar, haptic };

// One row of the binding table: the part of a path after the hand prefix, and what that path
// delivers.
struct TouchInput {
    const char* suffix;
    // A mask tested with 1u << hand: 1 is left only, 2 is right only, 3 is both.
    unsigned hands;  // bit 0 left, bit 1 right
    Component component;
    // Index into the script's inputs for one hand. It is -1 for other components, so check the
    // component before indexing with it.
    int input;       // KvXrTouchInput for scalars
};

// The paths a suggestion may name. touch_input compares whole suffixes, so the order of rows has
// no effect, and "/input/thumbstick" does not swallow "/input/thumbstick/x". A path with no row
// here is refused by xrSuggestInteractionProfileBindings.
constexpr TouchInput kTouchInputs[] = {
    {"/input/grip/pose", 3, Component::grip_pose, -1},
    {"/input/aim/pose", 3, Component::aim_pose, -1},
    {"/input/thumbstick", 3, Component::stick, -1},
    {"/input/thumbstick/x", 3, Component::scalar, KV_XR_TOUCH_THUMBSTICK_X},
    {"/input/thumbstick/y", 3, Component::scalar, KV_XR_TOUCH_THUMBSTICK_Y},
    {"/input/thumbstick/click", 3, Component::scalar, KV_XR_TOUCH_THUMBSTICK_CLICK},
    {"/input/trigger/value", 3, Component::scalar, KV_XR_TOUCH_TRIGGER},
    {"/input/squeeze/value", 3, Component::scalar, KV_XR_TOUCH_SQUEEZE},
    {"/input/menu/click", 1, Component::scalar, KV_XR_TOUCH_MENU},
    {"/input/x/click", 1, Component::scalar, KV_XR_TOUCH_X},
    {"/input/y/click", 1, Component::scalar, KV_XR_TOUCH_Y},
    {"/input/a/click", 2, Component::scalar, KV_XR_TOUCH_A},
    {"/input/b/click", 2, Component::scalar, KV_XR_TOUCH_B},
    {"/output/haptic", 3, Component::haptic, -1},
};

// The Touch input a binding path names, with its hand; null when there is none.
const TouchInput* touch_input(const std::string& path, int* hand) {
    // The hand prefix is stripped first and the rest is looked up with that hand's bit. For
    // example, "/user/hand/left/input/a/click" finds the a/click row, but its mask 2 has no bit in
    // common with 1u << 0, so the result is null.
    for (int h = 0; h < 2; ++h) {
        const std::string prefix = kHandPaths[h];
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        for (const TouchInput& t : kTouchInputs)
            if (rest == t.suffix && (t.hands & (1u << h))) {
                *hand = h;
                // The row is in a constant table, so the pointer never goes stale. The hand is
                // written only on a match; on null the caller's value is left as it was.
                return &t;
            }
    }
    return nullptr;
}

// Decides whether an action of this type may be bound to this component. Boolean and float actions
// share the scalar inputs, so a trigger can drive either; sample_hand applies the threshold for
// booleans. sample_hand also relies on this rule to keep stick and scalar bindings from mixing in
// one action.
bool compatible(XrActionType type, Component c) {
    switch (type) {
        case XR_ACTION_TYPE_BOOLEAN_INPUT:
        case XR_ACTION_TYPE_FLOAT_INPUT: return c == Component::scalar;
        case XR_ACTION_TYPE_VECTOR2F_INPUT: return c == Component::stick;
        case XR_ACTION_TYPE_POSE_INPUT: return c == Component::grip_pose || c == Component::aim_pose;
        case XR_ACTION_TYPE_VIBRATION_OUTPUT: return c == Component::haptic;
        default: return false;
    }
}

// Accepts a non-empty name made of a-z, 0-9, '-', '_' and '.'. Callers test for an empty name
// beforehand, because that case has its own error code.
bool valid_name(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_' || *p == '.'))
            return false;
    return true;
}

// The value of one hand after a sync: x (and y for sticks) from its bindings.
void sample_hand(const ActionObject& action, int hand, ActionHandState* out) {
    // The script is read here, at sync time, and the result is kept in the action until the next
    // sync.
    const KvXrTestScript& sc = script();
    out->active = false;
    float x = 0, y = 0;
    for (const std::string& b : action.bindings) {
        int h = -1;
        const TouchInput* t = touch_input(b, &h);
        // The test of t must come first: without a match h stays -1. A disconnected hand skips all
        // its bindings and so ends inactive with zero values.
        if (!t || h != hand || !sc.connected[hand]) continue;
        // One usable binding makes the hand active, whatever its value. For pose and haptic
        // actions this is all that is recorded, as neither branch below applies to them.
        out->active = true;
        const float* in = sc.inputs[hand];
        if (t->component == Component::stick) {
            x = in[KV_XR_TOUCH_THUMBSTICK_X];
            y = in[KV_XR_TOUCH_THUMBSTICK_Y];
        } else if (t->component == Component::scalar) {
            const float v = in[t->input];
            // With several scalar bindings the value farthest from zero wins and keeps its sign:
            // 0.3 and -0.8 give -0.8. On a tie the earlier binding stays.
            if (std::fabs(v) > std::fabs(x)) x = v;
        }
    }
    // The threshold is applied after the bindings are merged, and 0.5 itself counts as pressed: a
    // trigger at 0.5 gives 1, at 0.49 gives 0. Storing exactly 0 or 1 also means that a boolean's
    // change flag reacts only to crossing the threshold, not to every movement of the trigger.
    if (action.type == XR_ACTION_TYPE_BOOLEAN_INPUT) x = x >= 0.5f ? 1.0f : 0.0f;
    out->x = out->active ? x : 0;
    out->y = out->active ? y : 0;
}

// The state asked for: one hand, or both combined for XR_NULL_PATH.
XrResult combined_state(const ActionObject& action, XrPath subaction, ActionHandState* out) {
    // A single hand can be asked for only if the action was created with that subaction path.
    // xrCreateAction admits only the two hand paths, so hand_of_path cannot return -1 as the index
    // below.
    if (subaction != XR_NULL_PATH) {
        bool listed = false;
        for (XrPath p : action.subactions) listed = listed || p == subaction;
        if (!listed) return XR_ERROR_PATH_UNSUPPORTED;
        *out = action.hands[hand_of_path(subaction)];
        return XR_SUCCESS;
    }
    *out = ActionHandState{};
    // Combines the hands by taking x and y together from the one with the larger magnitude; the
    // axes are never mixed. With left (0.6, 0) and right (0, 0.9) the result is (0, 0.9). For
    // booleans, whose x is 0 or 1, this amounts to a logical or.
    for (const ActionHandState& h : action.hands) {
        if (!h.active) continue;
        // Must be read before active is set below. It lets the first active hand in even when its
        // value is zero.
        const bool first = !out->active;
        out->active = true;
        if (first || std::hypot(h.x, h.y) > std::hypot(out->x, out->y)) {
            out->x = h.x;
            out->y = h.y;
        }
        // The change flag and the latest change time are gathered from both active hands, so they
        // may come from the hand whose value was not chosen.
        out->changed = out->changed || h.changed;
        if (h.last_change > out->last_change) out->last_change = h.last_change;
    }
    return XR_SUCCESS;
}

// The checks shared by the xrGetActionState calls. The action must belong to the session's
// instance, its set must be attached and the session must have attached its sets, and the type
// must match the call. The order settles which error is reported when several apply: an unattached
// action of the wrong type reports the missing attachment. The output pointer is written only on
// success.
XrResult readable_action(XrSession session, const XrActionStateGetInfo* info, XrActionType type, ActionObject** out) {
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_ACTION_STATE_GET_INFO) return XR_ERROR_VALIDATION_FAILURE;
    ActionObject* action = find_action(info->action);
    if (!action) return XR_ERROR_HANDLE_INVALID;
    const ActionSetObject& set = state().action_sets[action->set];
    if (set.instance != s->instance) return XR_ERROR_HANDLE_INVALID;
    if (!set.attached || !s->actions_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    if (action->type != type) return XR_ERROR_ACTION_TYPE_MISMATCH;
    *out = action;
    return XR_SUCCESS;
}

}  // namespace

// Turns a path into the hand index, 0 or 1. An unknown path and a known path that is not exactly a
// hand path both give -1, so callers that need to tell them apart ask path_text first.
int hand_of_path(XrPath path) {
    const std::string* text = path_text(path);
    if (!text) return -1;
    for (int h = 0; h < 2; ++h)
        if (*text == kHandPaths[h]) return h;
    return -1;
}

// Gives the pose of a pose action for one hand, or for either hand with XR_NULL_PATH. Whether a
// hand is active comes from the last sync, while the pose and its flags are read from the script
// at the time of the call. If no binding qualifies, the result is the identity pose with no flags
// set, which marks it as not valid.
void action_pose_in_local(const ActionObject& action, XrPath subaction, XrPosef* pose, XrSpaceLocationFlags* flags) {
    const KvXrTestScript& sc = script();
    *flags = 0;
    *pose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    // -1 stands for no preference between the hands.
    const int wanted = subaction == XR_NULL_PATH ? -1 : hand_of_path(subaction);
    for (const std::string& b : action.bindings) {
        int h = -1;
        const TouchInput* t = touch_input(b, &h);
        // The first binding that passes decides, so with both hands active and XR_NULL_PATH the
        // order of the suggested bindings picks the hand. The test of t guards the use of h as an
        // index.
        if (!t || (wanted >= 0 && h != wanted) || !action.hands[h].active) continue;
        *pose = to_pose(t->component == Component::grip_pose ? sc.grip[h] : sc.aim[h]);
        *flags = sc.hand_flags[h];
        return;
    }
}

}  // namespace kvxr

namespace kvxr::api {

XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* set) {
    KVXR_ENTER("xrCreateActionSet");
    // The checks run from the handle to the structure to the names, and nothing is stored until
    // all have passed, so a refused call leaves no trace in the maps.
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!info || !set || info->type != XR_TYPE_ACTION_SET_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (!info->actionSetName[0]) return XR_ERROR_NAME_INVALID;
    if (!valid_name(info->actionSetName)) return XR_ERROR_PATH_FORMAT_INVALID;
    if (!info->localizedActionSetName[0]) return XR_ERROR_LOCALIZED_NAME_INVALID;
    // The name and the localized name must each be unique among the action sets of the same
    // instance; sets of other instances are passed over.
    for (auto& [id, other] : state().action_sets) {
        if (other.instance != id_of(instance)) continue;
        if (other.name == info->actionSetName) return XR_ERROR_NAME_DUPLICATED;
        if (other.localized_name == info->localizedActionSetName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
    }
    ActionSetObject object;
    object.instance = id_of(instance);
    object.name = info->actionSetName;
    object.localized_name = info->localizedActionSetName;
    object.priority = info->priority;
    // The handle is drawn only after the last check. The object is copied into the map under it,
    // so later changes must go through the map entry, not the local object.
    const uint64_t id = new_handle();
    state().action_sets[id] = object;
    ++counts().action_sets;
    *set = handle_of<XrActionSet>(id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet set) {
    KVXR_ENTER("xrDestroyActionSet");
    if (!find_action_set(set)) return XR_ERROR_HANDLE_INVALID;
    destroy_action_set(id_of(set), false);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrCreateAction(XrActionSet set, const XrActionCreateInfo* info, XrAction* action) {
    KVXR_ENTER("xrCreateAction");
    ActionSetObject* owner = find_action_set(set);
    if (!owner) return XR_ERROR_HANDLE_INVALID;
    if (!info || !action || info->type != XR_TYPE_ACTION_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // Attaching fixes the contents of a set, so no action can be added afterwards.
    if (owner->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
    if (!info->actionName[0]) return XR_ERROR_NAME_INVALID;
    if (!valid_name(info->actionName)) return XR_ERROR_PATH_FORMAT_INVALID;
    if (!info->localizedActionName[0]) return XR_ERROR_LOCALIZED_NAME_INVALID;
    // Only these types are stored, which leaves the default case of compatible() as a mere
    // fallback.
    switch (info->actionType) {
        case XR_ACTION_TYPE_BOOLEAN_INPUT: case XR_ACTION_TYPE_FLOAT_INPUT: case XR_ACTION_TYPE_VECTOR2F_INPUT:
        case XR_ACTION_TYPE_POSE_INPUT: case XR_ACTION_TYPE_VIBRATION_OUTPUT: break;
        default: return XR_ERROR_VALIDATION_FAILURE;
    }
    // Uniqueness is required within one set; two different sets may use the same action name.
    for (auto& [id, other] : state().actions) {
        if (other.set != id_of(set)) continue;
        if (other.name == info->actionName) return XR_ERROR_NAME_DUPLICATED;
        if (other.localized_name == info->localizedActionName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
    }
    if (info->countSubactionPaths > 0 && !info->subactionPaths) return XR_ERROR_VALIDATION_FAILURE;
    ActionObject object;
    std::set<XrPath> seen;
    for (uint32_t i = 0; i < info->countSubactionPaths; ++i) {
        const XrPath p = info->subactionPaths[i];
        if (!path_text(p)) return XR_ERROR_PATH_INVALID;
        // Only the two hand paths are supported, and naming one of them twice is refused with the
        // same error. combined_state depends on this when it turns a listed path into an index.
        if (hand_of_path(p) < 0 || !seen.insert(p).second) return XR_ERROR_PATH_UNSUPPORTED;
        object.subactions.push_back(p);
    }
    object.set = id_of(set);
    object.name = info->actionName;
    object.localized_name = info->localizedActionName;
    object.type = info->actionType;
    const uint64_t id = new_handle();
    state().actions[id] = object;
    ++counts().actions;
    *action = handle_of<XrAction>(id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroyAction(XrAction action) {
    KVXR_ENTER("xrDestroyAction");
    // The handle is looked up first, so destroying the same action twice reports an invalid
    // handle.
    if (!find_action(action)) return XR_ERROR_HANDLE_INVALID;
    destroy_action(id_of(action), false);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(XrInstance instance,
                                                        const XrInteractionProfileSuggestedBinding* info) {
    KVXR_ENTER("xrSuggestInteractionProfileBindings");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING) return XR_ERROR_VALIDATION_FAILURE;
    const std::string* profile = path_text(info->interactionProfile);
    if (!profile) return XR_ERROR_PATH_INVALID;
    if (*profile != kTouchProfile) return XR_ERROR_PATH_UNSUPPORTED;
    if (info->countSuggestedBindings == 0 || !info->suggestedBindings) return XR_ERROR_VALIDATION_FAILURE;
    // New bindings are collected here, grouped by action, while the whole list is checked. An
    // error at any entry returns before a stored binding has been touched, so the earlier
    // suggestion stays in force.
    std::map<uint64_t, std::vector<std::string>> suggested;
    for (uint32_t i = 0; i < info->countSuggestedBindings; ++i) {
        const XrActionSuggestedBinding& b = info->suggestedBindings[i];
        ActionObject* action = find_action(b.action);
        if (!action || state().action_sets[action->set].instance != id_of(instance)) return XR_ERROR_HANDLE_INVALID;
        if (state().action_sets[action->set].attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
        const std::string* path = path_text(b.binding);
        if (!path) return XR_ERROR_PATH_INVALID;
        int hand = -1;
        const TouchInput* t = touch_input(*path, &hand);
        // Refuses unknown paths, inputs the hand does not have, and components that do not fit the
        // action's type. A float action on ".../input/thumbstick" is refused, while
        // ".../input/thumbstick/x" is accepted.
        if (!t || !compatible(action->type, t->component)) return XR_ERROR_PATH_UNSUPPORTED;
        suggested[id_of(b.action)].push_back(*path);
    }
    // A new suggestion for the profile replaces the earlier one.
    for (auto& [id, action] : state().actions)
        if (state().action_sets[action.set].instance == id_of(instance)) action.bindings.clear();
    // Runs after the clearing, so an action left out of the new list ends up with no bindings at
    // all.
    for (auto& [id, paths] : suggested) state().actions[id].bindings = paths;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrAttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
    KVXR_ENTER("xrAttachSessionActionSets");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO || info->countActionSets == 0 ||
        !info->actionSets)
        return XR_ERROR_VALIDATION_FAILURE;
    // A session can attach only once, so all the sets it needs must be in this one call.
    if (s->actions_attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
    // Every handle is checked before any set is marked. One bad handle therefore leaves all sets
    // unattached and the session free to try again.
    for (uint32_t i = 0; i < info->countActionSets; ++i) {
        ActionSetObject* set = find_action_set(info->actionSets[i]);
        if (!set || set->instance != s->instance) return XR_ERROR_HANDLE_INVALID;
    }
    for (uint32_t i = 0; i < info->countActionSets; ++i) find_action_set(info->actionSets[i])->attached = true;
    s->actions_attached = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                   XrInteractionProfileState* profile) {
    KVXR_ENTER("xrGetCurrentInteractionProfile");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!profile || profile->type != XR_TYPE_INTERACTION_PROFILE_STATE) return XR_ERROR_VALIDATION_FAILURE;
    if (!s->actions_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    if (!path_text(topLevelUserPath)) return XR_ERROR_PATH_INVALID;
    const int hand = hand_of_path(topLevelUserPath);
    if (hand < 0) return XR_ERROR_PATH_UNSUPPORTED;
    // One bound action in an attached set is enough, whichever hand its binding names. The hand
    // asked about matters only for the connection test below.
    bool bound = false;
    for (auto& [id, action] : state().actions)
        if (state().action_sets[action.set].attached && !action.bindings.empty()) bound = true;
    profile->interactionProfile = bound && script().connected[hand] ? intern_path(kTouchProfile) : XR_NULL_PATH;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrSyncActions(XrSession session, const XrActionsSyncInfo* info) {
    KVXR_ENTER("xrSyncActions");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_ACTIONS_SYNC_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (info->countActiveActionSets > 0 && !info->activeActionSets) return XR_ERROR_VALIDATION_FAILURE;
    // All entries are checked before any synced flag or hand state changes, so a failed sync keeps
    // the values of the previous one.
    for (uint32_t i = 0; i < info->countActiveActionSets; ++i) {
        const XrActiveActionSet& a = info->activeActionSets[i];
        ActionSetObject* set = find_action_set(a.actionSet);
        if (!set || set->instance != s->instance) return XR_ERROR_HANDLE_INVALID;
        if (!set->attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
        if (a.subactionPath != XR_NULL_PATH && hand_of_path(a.subactionPath) < 0) return XR_ERROR_PATH_UNSUPPORTED;
    }
    const bool focused = s->state == XR_SESSION_STATE_FOCUSED;
    // The flags describe this sync only. A set that is not listed, or any set while the session is
    // not focused, stays unsynced, and the actions in it lose their state below.
    for (auto& [id, set] : state().action_sets) set.synced = false;
    if (focused)
        for (uint32_t i = 0; i < info->countActiveActionSets; ++i) find_action_set(info->activeActionSets[i].actionSet)->synced = true;
    // One time for the whole sync, so everything that changes in it carries the same stamp.
    const int64_t now = now_ns();
    for (auto& [id, action] : state().actions) {
        const ActionSetObject& set = state().action_sets[action.set];
        for (int h = 0; h < 2; ++h) {
            ActionHandState next;
            // When the set is not synced, next keeps its initial values instead of being sampled.
            if (set.synced) sample_hand(action, h, &next);
            const ActionHandState& prev = action.hands[h];
            // A change needs the hand to be active both before and now, with a different value.
            // Going from inactive to active is not reported as a change, but the line below does
            // stamp its time.
            next.changed = next.active && prev.active && (next.x != prev.x || next.y != prev.y);
            next.last_change = next.changed || (next.active && !prev.active) ? now : prev.last_change;
            // prev refers to this same element, so the store has to come after both comparisons.
            action.hands[h] = next;
        }
    }
    // The first sync that passes the checks queues this event, focused or not, and the flag stops
    // later syncs from repeating it.
    if (!s->profile_event_sent) {
        s->profile_event_sent = true;
        // The event is written in place over a zeroed general buffer, which OpenXR sizes to hold
        // any event. Fields not set here stay zero.
        XrEventDataBuffer buffer{};
        auto* e = reinterpret_cast<XrEventDataInteractionProfileChanged*>(&buffer);
        e->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
        e->session = session;
        queue_event(buffer);
    }
    // This is a success code in OpenXR, not an error. It is returned only after the states were
    // updated, and such a sync is left out of the syncs count.
    if (!focused) return XR_SESSION_NOT_FOCUSED;
    ++counts().syncs;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                                            XrActionStateBoolean* out) {
    KVXR_ENTER("xrGetActionStateBoolean");
    ActionObject* action = nullptr;
    if (XrResult r = readable_action(session, info, XR_ACTION_TYPE_BOOLEAN_INPUT, &action); r != XR_SUCCESS) return r;
    if (!out || out->type != XR_TYPE_ACTION_STATE_BOOLEAN) return XR_ERROR_VALIDATION_FAILURE;
    ActionHandState st;
    if (XrResult r = combined_state(*action, info->subactionPath, &st); r != XR_SUCCESS) return r;
    // sample_hand has already reduced x to 0 or 1, so a comparison with zero is enough.
    out->currentState = st.active && st.x != 0 ? XR_TRUE : XR_FALSE;
    out->changedSinceLastSync = st.changed ? XR_TRUE : XR_FALSE;
    out->lastChangeTime = st.last_change;
    out->isActive = st.active ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* out) {
    KVXR_ENTER("xrGetActionStateFloat");
    ActionObject* action = nullptr;
    if (XrResult r = readable_action(session, info, XR_ACTION_TYPE_FLOAT_INPUT, &action); r != XR_SUCCESS) return r;
    if (!out || out->type != XR_TYPE_ACTION_STATE_FLOAT) return XR_ERROR_VALIDATION_FAILURE;
    ActionHandState st;
    if (XrResult r = combined_state(*action, info->subactionPath, &st); r != XR_SUCCESS) return r;
    // A float action takes only scalar bindings, so its value is in x alone and y stays 0.
    out->currentState = st.x;
    out->changedSinceLastSync = st.changed ? XR_TRUE : XR_FALSE;
    out->lastChangeTime = st.last_change;
    out->isActive = st.active ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                             XrActionStateVector2f* out) {
    KVXR_ENTER("xrGetActionStateVector2f");
    ActionObject* action = nullptr;
    if (XrResult r = readable_action(session, info, XR_ACTION_TYPE_VECTOR2F_INPUT, &action); r != XR_SUCCESS) return r;
    if (!out || out->type != XR_TYPE_ACTION_STATE_VECTOR2F) return XR_ERROR_VALIDATION_FAILURE;
    ActionHandState st;
    if (XrResult r = combined_state(*action, info->subactionPath, &st); r != XR_SUCCESS) return r;
    // Both axes come from the same hand, even when the two hands are combined.
    out->currentState = {st.x, st.y};
    out->changedSinceLastSync = st.changed ? XR_TRUE : XR_FALSE;
    out->lastChangeTime = st.last_change;
    out->isActive = st.active ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetActionStatePose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* out) {
    KVXR_ENTER("xrGetActionStatePose");
    ActionObject* action = nullptr;
    if (XrResult r = readable_action(session, info, XR_ACTION_TYPE_POSE_INPUT, &action); r != XR_SUCCESS) return r;
    if (!out || out->type != XR_TYPE_ACTION_STATE_POSE) return XR_ERROR_VALIDATION_FAILURE;
    ActionHandState st;
    if (XrResult r = combined_state(*action, info->subactionPath, &st); r != XR_SUCCESS) return r;
    // Only activity is reported here; the pose itself comes from action_pose_in_local.
    out->isActive = st.active ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEnumerateBoundSourcesForAction(XrSession session, const XrBoundSourcesForActionEnumerateInfo* info,
                                                     uint32_t capacity, uint32_t* count, XrPath* sources) {
    KVXR_ENTER("xrEnumerateBoundSourcesForAction");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    ActionObject* action = find_action(info->action);
    if (!action) return XR_ERROR_HANDLE_INVALID;
    if (!s->actions_attached || !state().action_sets[action->set].attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    std::vector<XrPath> paths;
    for (const std::string& b : action->bindings) {
        int h = -1;
        // The order of the condition matters: h is a valid index only once touch_input has
        // matched. Bindings of a disconnected hand are left out, so the list can be empty for a
        // bound action.
        if (touch_input(b, &h) && script().connected[h]) paths.push_back(intern_path(b));
    }
    return two_call(capacity, count, sources, uint32_t(paths.size()), [&](uint32_t i, XrPath& p) {
        p = paths[i];
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrGetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* info,
                                                  uint32_t capacity, uint32_t* count, char* buffer) {
    KVXR_ENTER("xrGetInputSourceLocalizedName");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO || info->whichComponents == 0)
        return XR_ERROR_VALIDATION_FAILURE;
    if (!s->actions_attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    const std::string* text = path_text(info->sourcePath);
    if (!text) return XR_ERROR_PATH_INVALID;
    int hand = -1;
    if (!touch_input(*text, &hand)) return XR_ERROR_PATH_UNSUPPORTED;
    const std::string name = *text;  // the path itself serves as the name
    // The extra element is the terminating zero, written by the callback when i reaches the length
    // of the name.
    return two_call(capacity, count, buffer, uint32_t(name.size() + 1), [&](uint32_t i, char& c) {
        c = i < name.size() ? name[i] : '\0';
        return XR_SUCCESS;
    });
}

XrResult XRAPI_CALL xrApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                          const XrHapticBaseHeader* feedback) {
    KVXR_ENTER("xrApplyHapticFeedback");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    // Only vibration feedback is accepted, and only its type is looked at. The strength and
    // duration are neither read nor recorded.
    if (!info || info->type != XR_TYPE_HAPTIC_ACTION_INFO || !feedback || feedback->type != XR_TYPE_HAPTIC_VIBRATION)
        return XR_ERROR_VALIDATION_FAILURE;
    ActionObject* action = find_action(info->action);
    if (!action) return XR_ERROR_HANDLE_INVALID;
    if (action->type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
    if (!s->actions_attached || !state().action_sets[action->set].attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    return s->state == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

XrResult XRAPI_CALL xrStopHapticFeedback(XrSession session, const XrHapticActionInfo* info) {
    KVXR_ENTER("xrStopHapticFeedback");
    SessionObject* s = find_session(session);
    if (!s) return XR_ERROR_HANDLE_INVALID;
    if (!info || info->type != XR_TYPE_HAPTIC_ACTION_INFO) return XR_ERROR_VALIDATION_FAILURE;
    ActionObject* action = find_action(info->action);
    if (!action) return XR_ERROR_HANDLE_INVALID;
    if (action->type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
    if (!s->actions_attached || !state().action_sets[action->set].attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    // Follows the same focus rule as xrApplyHapticFeedback; there is no running vibration to end.
    return s->state == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

}  // namespace kvxr::api
