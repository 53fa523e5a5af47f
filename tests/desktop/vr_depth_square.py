#!/usr/bin/env python3
"""Where the test cartridge's depth square must show in the OpenXR test
runtime's eye images, and where it does.

The square's camera-space corners and its own projection are read from the
cartridge's layout header (the one place that holds them). The expected
places follow the eye projection the program uses for perspective geometry:
the game's clip coordinates back to camera space (game units), the eye's
position times the units per metre taken off, the eye's inverse orientation,
then the eye's field of view; for a menu frame, the flat frame on the virtual
screen (2 m wide and 1.5 m tall, 2 m ahead). The eyes are the runtime's: the
head pose moved by -ipd/2 and +ipd/2 along the head's x axis.

Usage:
  vr_depth_square.py centre <eye.ppm>
      the centre of the square's pixels ("x y count")
  vr_depth_square.py eyes <layout.h> <ipd> <fov l r u d> <yaw> <left.ppm> <right.ppm>
      checks both eyes against the projection at a head yaw (radians)
  vr_depth_square.py screen <layout.h> <ipd> <fov l r u d> <eye index> <eye.ppm>
      checks that the eye (head level at the origin) shows the flat frame on
      the virtual screen
Exit status 0 when the check passes; it prints what it measured either way.
"""
import math
import re
import sys

UNITS_PER_METRE = 100.0  # the program's default (QOVA_XR_UNITS_PER_METRE unset)
# Tolerances in pixels. The pixels drawn are those whose centres lie inside
# the projected square, so their centre is computed the same way and must
# agree closely; the projected square's own centre differs from it by the
# rounding of its edges to pixel centres, at most half a pixel.
CENTRE_TOLERANCE = 0.1
ROUNDING_TOLERANCE = 0.5
SCREEN_TOLERANCE = 1.0  # the virtual screen is a filtered, scaled copy


def read_ppm(path):
    data = open(path, 'rb').read()
    magic, size, depth, pixels = data.split(b'\n', 3)
    if magic != b'P6' or depth != b'255':
        raise SystemExit(f'{path}: not a binary 8-bit PPM')
    width, height = (int(v) for v in size.split())
    return width, height, pixels


def is_square_colour(r, g, b):
    return r > 200 and b > 200 and g < 60


def square_centre(path):
    width, height, pixels = read_ppm(path)
    sx = sy = n = 0
    for i in range(0, width * height * 3, 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if is_square_colour(r, g, b):
            p = i // 3
            sx += p % width + 0.5
            sy += p // width + 0.5
            n += 1
    if n == 0:
        return None, width, height
    return (sx / n, sy / n, n), width, height


def lit_box(path):
    width, height, pixels = read_ppm(path)
    xs, ys = [], []
    for i in range(0, width * height * 3, 3):
        if pixels[i] > 24 or pixels[i + 1] > 24 or pixels[i + 2] > 24:
            p = i // 3
            xs.append(p % width)
            ys.append(p // width)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys), len(xs)


def layout(path):
    text = open(path).read()

    def number(name):
        m = re.search(r'\b' + name + r'\s*=\s*(-?[0-9.]+)f?\b', text)
        if not m:
            raise SystemExit(f'{name} not found in {path}')
        return float(m.group(1))

    left, right = number('kDepthSquareLeft'), number('kDepthSquareRight')
    bottom, top = number('kDepthSquareBottom'), number('kDepthSquareTop')
    z = number('kDepthSquareZ')
    fy = number('kDepthSquareFocalY')
    corners = [(left, bottom, z), (right, bottom, z), (right, top, z), (left, top, z)]
    return corners, fy * 0.75, fy


def rotate(q, p):
    """p rotated by the unit quaternion q = (x, y, z, w)."""
    x, y, z, w = q
    t = (2 * (y * p[2] - z * p[1]), 2 * (z * p[0] - x * p[2]), 2 * (x * p[1] - y * p[0]))
    c = (y * t[2] - z * t[1], z * t[0] - x * t[2], x * t[1] - y * t[0])
    return tuple(p[i] + w * t[i] + c[i] for i in range(3))


def eye_pixel(point, eye_position, eye_orientation, fov, u, width, height):
    """A camera-space point (units) through the eye to pixels (x right, y down)."""
    d = tuple(point[i] - u * eye_position[i] for i in range(3))
    x, y, z, w = eye_orientation
    e = rotate((-x, -y, -z, w), d)
    tl, tr, tu, td = (math.tan(a) for a in fov)
    cx = 2 * e[0] / (tr - tl) + (tr + tl) * e[2] / (tr - tl)
    cy = 2 * e[1] / (tu - td) + (tu + td) * e[2] / (tu - td)
    cw = -e[2]
    return (cx / cw + 1) / 2 * width, (1 - cy / cw) / 2 * height


def polygon_centre(points):
    """The centre of the polygon's area (its corners in order)."""
    a = cx = cy = 0.0
    for i, (x0, y0) in enumerate(points):
        x1, y1 = points[(i + 1) % len(points)]
        k = x0 * y1 - x1 * y0
        a += k
        cx += (x0 + x1) * k
        cy += (y0 + y1) * k
    return cx / (3 * a), cy / (3 * a)


def covered_centre(points):
    """The centre of the pixels whose centres lie inside the convex polygon."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    area = sum(points[i][0] * points[(i + 1) % len(points)][1] - points[(i + 1) % len(points)][0] * points[i][1]
               for i in range(len(points)))
    sign = 1 if area > 0 else -1
    sx = sy = n = 0
    for y in range(int(math.floor(min(ys))), int(math.ceil(max(ys))) + 1):
        for x in range(int(math.floor(min(xs))), int(math.ceil(max(xs))) + 1):
            cx, cy = x + 0.5, y + 0.5
            inside = True
            for i, (x0, y0) in enumerate(points):
                x1, y1 = points[(i + 1) % len(points)]
                if sign * ((x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0)) < 0:
                    inside = False
                    break
            if inside:
                sx += cx
                sy += cy
                n += 1
    return sx / n, sy / n


def check_eyes(header, ipd, fov, yaw, paths):
    corners, _, _ = layout(header)
    head = (0.0, math.sin(yaw / 2), 0.0, math.cos(yaw / 2))
    ok = True
    measured, covered, projected = [], [], []
    for index, path in enumerate(paths):
        found, width, height = square_centre(path)
        if found is None:
            print(f'eye {index}: the depth square is not in {path}')
            return False
        offset = rotate(head, ((index * 2 - 1) * ipd / 2, 0.0, 0.0))
        points = [eye_pixel(c, offset, head, fov, UNITS_PER_METRE, width, height) for c in corners]
        ideal = polygon_centre(points)
        want = covered_centre(points)
        print(f'eye {index}: centre {found[0]:.3f} {found[1]:.3f} ({found[2]} pixels); of the projected '
              f'square\'s pixels {want[0]:.3f} {want[1]:.3f}, of its area {ideal[0]:.3f} {ideal[1]:.3f}')
        if abs(found[0] - want[0]) > CENTRE_TOLERANCE or abs(found[1] - want[1]) > CENTRE_TOLERANCE:
            print(f'eye {index}: the pixels are off the projection by more than {CENTRE_TOLERANCE} px')
            ok = False
        if abs(found[0] - ideal[0]) > ROUNDING_TOLERANCE or abs(found[1] - ideal[1]) > ROUNDING_TOLERANCE:
            print(f'eye {index}: the centre is off the projection by more than {ROUNDING_TOLERANCE} px')
            ok = False
        measured.append(found)
        covered.append(want)
        projected.append(ideal)
    disparity = measured[0][0] - measured[1][0]
    want_disparity = covered[0][0] - covered[1][0]
    ideal_disparity = projected[0][0] - projected[1][0]
    print(f'disparity {disparity:.3f} px; of the projected pixels {want_disparity:.3f} px, '
          f'of the projection {ideal_disparity:.3f} px')
    if abs(disparity - want_disparity) > CENTRE_TOLERANCE:
        print(f'the disparity is off by more than {CENTRE_TOLERANCE} px')
        ok = False
    if abs(disparity - ideal_disparity) > ROUNDING_TOLERANCE:
        print(f'the disparity is off the projection by more than {ROUNDING_TOLERANCE} px')
        ok = False
    if abs(measured[0][1] - measured[1][1]) > CENTRE_TOLERANCE:
        print('the two eyes show the square at different heights')
        ok = False
    return ok


def check_screen(header, ipd, fov, index, path):
    corners, fx, fy = layout(header)
    found, width, height = square_centre(path)
    box = lit_box(path)
    if box is None or found is None:
        print(f'{path}: no virtual screen with the depth square')
        return False
    eye = ((index * 2 - 1) * ipd / 2, 0.0, 0.0)
    level = (0.0, 0.0, 0.0, 1.0)

    def on_screen(s, t):
        """Texture coordinates of the screen (t up) to the eye's pixels."""
        return eye_pixel((2 * s - 1, 0.75 * (2 * t - 1), -2.0), eye, level, fov, 1.0, width, height)

    left, top = on_screen(0, 1)
    right, bottom = on_screen(1, 0)
    # The square in the game's own 320 x 240 frame, then on the screen.
    frame = [((fx * x / -z + 1) * 160, (1 - fy * y / -z) * 120) for x, y, z in corners]
    want = polygon_centre([on_screen(fxp / 320, 1 - fyp / 240) for fxp, fyp in frame])
    print(f'eye {index}: virtual screen {left:.1f}..{right:.1f} x {top:.1f}..{bottom:.1f}; lit {box[0]}..{box[2]} x '
          f'{box[1]}..{box[3]} ({box[4]} pixels); square centre {found[0]:.2f} {found[1]:.2f}, '
          f'expected {want[0]:.2f} {want[1]:.2f}')
    ok = True
    if box[0] < left - 1 or box[2] > right + 1 or box[1] < top - 1 or box[3] > bottom + 1:
        print('something is drawn outside the virtual screen')
        ok = False
    if abs(found[0] - want[0]) > SCREEN_TOLERANCE or abs(found[1] - want[1]) > SCREEN_TOLERANCE:
        print(f'the square is not where the flat frame puts it (within {SCREEN_TOLERANCE} px)')
        ok = False
    return ok


def main(argv):
    if len(argv) == 3 and argv[1] == 'centre':
        found, _, _ = square_centre(argv[2])
        print('none' if found is None else f'{found[0]:.3f} {found[1]:.3f} {found[2]}')
        return 0 if found else 1
    if len(argv) == 11 and argv[1] == 'eyes':
        fov = [float(v) for v in argv[4:8]]
        return 0 if check_eyes(argv[2], float(argv[3]), fov, float(argv[8]), argv[9:11]) else 1
    if len(argv) == 10 and argv[1] == 'screen':
        fov = [float(v) for v in argv[4:8]]
        return 0 if check_screen(argv[2], float(argv[3]), fov, int(argv[8]), argv[9]) else 1
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
