#pragma once
// The right controller's aim and the weapon placed in the hand, in game
// space. Matrices are 16 floats row by row; a point p becomes the row vector
// p M: out_j = p_0 M[0][j] + p_1 M[1][j] + p_2 M[2][j] + M[3][j]. M maps the
// recentred tracking space (metres times u, the game units per metre) to game
// space: the inverse of the game's view matrix. Pure functions; every one
// returns false, its outputs untouched, when a test fails.
#include "input/xr_input_snapshot.h"

namespace qova::kelvane::recomp {

// The shot along the right aim ray: origin = (u a) M with a the aim position
// (each component finite, |a_j| <= 10 m); target = origin + 10000 d, d the
// aim pose's -Z axis through M without its translation row. Needs valid head
// and right aim poses, u finite and above 0, M finite with each of its first
// three rows of squared length within 0.02 of 1, and an aim orientation that
// normalises.
bool compute_muzzle_pose(const float M[16], const XrInputSnapshot& snapshot, float origin[3], float target[3],
                         float u);

// The first-person weapon matrix for the hand: each of W's first three rows w
// becomes v = (-(w . G0), w . G1, w . G2) (G's rows, first three floats),
// turned by the right aim orientation and taken through M without its
// translation row; the last row is the shot's origin, 1. Needs
// compute_muzzle_pose to succeed and G and W finite.
bool place_weapon_model(const float G[16], const float M[16], const XrInputSnapshot& snapshot, const float W[16],
                        float out[16], float u);

// p M (with the translation row) and p M without it.
void transform_point(const float p[3], const float M[16], float out[3]);
void transform_direction(const float d[3], const float M[16], float out[3]);

// c turned by the unit quaternion q (x, y, z, w): t = 2 (q.xyz x c),
// c + q.w t + q.xyz x t.
void rotate_by_unit_quaternion(const float q[4], const float c[3], float out[3]);

// Every component finite with |value| <= 10 (metres).
bool usable_position(const float p[3]);

}  // namespace qova::kelvane::recomp
