"""Clips of one real-camera effect each, for the steadiness benchmark: a
rolling shutter, a camera moving forward with a bob, a scene cut, a large
moving object, motion blur, a flash and a fade, and a camera at rest with an
object crossing a busy or a nearly plain background.

The camera is clips.py's (the same photograph, shake and pan), but its path
is sampled SUB times a frame so that each row of a rolling-shutter frame and
each instant of a blurred exposure has its own pose, and it has a zoom
(the picture's magnification, 1 = clips.py's). Frame pixel u of a row
exposed at time t shows canvas point C(t) + R(a(t)) (u - centre) / z(t).
Everything is seeded.
"""

import dataclasses
import math

import cv2
import numpy as np

import clips

SUB = 8                      # path samples per frame
SECOND_PHOTO = '/usr/share/backgrounds/mate/nature/Garden.jpg'


@dataclasses.dataclass(frozen=True)
class EffectSpec:
    name: str
    seed: int
    width: int = 640
    height: int = 480
    frames: int = 300
    rotation: bool = True
    shake: bool = True           # False: a camera at rest (no shake, no pan)
    readout: float = 0.0         # rolling shutter: the rows' readout over the frame interval
    forward: float = 1.0         # the zoom at the last frame (from 1 at the first)
    bob_pct: float = 0.0         # the zoom's shake, peak, percent
    cut_at: int = 0              # the first frame of the second shot (0: none)
    object_height: float = 0.0   # a textured object this share of the frame high crosses the scene
    plain: bool = False          # the background nearly plain (a blurred, faded photograph)
    exposure: float = 0.0        # motion blur: the exposure over the frame interval
    flash_at: int = 0            # a flash on this frame and the next
    fade_at: int = 0             # a 30-frame fade to 30 % and back from this frame

    @property
    def moving_object(self):
        return self.object_height > 0

    def background_rows(self):
        """For a camera at rest, the rows above the object (which crosses
        the middle of the frame, clips.py's placing), where the meter finds
        the background only; None for a moving camera."""
        if self.shake or not self.moving_object:
            return None
        top = 0.6 * self.height - self.object_height * self.height / 2
        return (0, int(top - 0.05 * self.height))


EFFECTS = [
    EffectSpec('rigid-640x480', 2201),
    EffectSpec('rs-640x480', 2202, readout=0.8),
    EffectSpec('forward-640x480', 2203, forward=1.25, bob_pct=1.0),
    EffectSpec('cut-640x480', 2204, cut_at=150),
    EffectSpec('bigobject-640x480', 2205, object_height=1 / 3),
    EffectSpec('blur-640x480', 2206, exposure=0.5),
    EffectSpec('flash-640x480', 2207, flash_at=100, fade_at=200),
    EffectSpec('still-object-640x480', 2208, shake=False, object_height=0.4),
    EffectSpec('still-plain-640x480', 2209, shake=False, object_height=0.4, plain=True),
]


def fine_path(spec, seed_offset=0):
    """(frames * SUB + SUB, 4) array: cx, cy, roll (degrees), zoom per
    sub-frame sample; sample n * SUB is frame n's time."""
    n = (spec.frames + 1) * SUB
    rng = np.random.default_rng(spec.seed + seed_offset)
    if not spec.shake:
        return np.stack([np.zeros(n), np.zeros(n), np.zeros(n), np.ones(n)], axis=1)
    scale = spec.height / clips.REFERENCE_HEIGHT
    low, high = clips.SHAKE_BAND_HZ
    fps = clips.FPS * SUB
    shake = [clips.band_limited_noise(rng, n, low, high, fps, peak) for peak in
             (clips.SHAKE_PX * scale, clips.SHAKE_PX * scale, clips.SHAKE_DEG if spec.rotation else 1.0)]
    bob = clips.band_limited_noise(rng, n, low, high, fps, spec.bob_pct / 100) if spec.bob_pct else np.zeros(n)
    if not spec.rotation:
        shake[2] = np.zeros(n)
    t = np.arange(n) / SUB
    ease = 0.5 - 0.5 * np.cos(np.pi * np.clip(t / (spec.frames - 1), 0, 1))
    pan_x = (ease - 0.5) * clips.PAN_X_PX * scale
    pan_y = (ease - 0.5) * clips.PAN_Y_PX * scale
    zoom = spec.forward ** (t / (spec.frames - 1)) * (1 + bob)
    return np.stack([pan_x + shake[0], pan_y + shake[1], shake[2], zoom], axis=1)


def pose_at(path, t):
    """The pose at time t (frames), interpolated linearly between samples."""
    s = np.clip(np.asarray(t, dtype=np.float64) * SUB, 0, len(path) - 1)
    i = np.minimum(np.floor(s).astype(int), len(path) - 2)
    f = (s - i)[..., None]
    return path[i] * (1 - f) + path[i + 1] * f


def load_canvas(spec, photo):
    image = cv2.imread(photo, cv2.IMREAD_COLOR)
    if image is None:
        raise SystemExit('effects: %s not found (make deps installs mate-backgrounds)' % photo)
    h = round(clips.CANVAS_HEIGHT_RATIO * spec.height)
    w = round(h * image.shape[1] / image.shape[0])
    canvas = cv2.resize(image, (w, h), interpolation=cv2.INTER_AREA)
    if spec.plain:
        # A wall with little texture: the photograph blurred and faded to 15 % contrast.
        canvas = cv2.GaussianBlur(canvas, (0, 0), 12)
        canvas = np.round(128 + 0.15 * (canvas.astype(np.float32) - 128)).astype(np.uint8)
    return canvas


def render_rows(spec, canvas, poses):
    """One exposure: row v shows the canvas through poses[v] (cx, cy, roll, zoom)."""
    fx, fy = (spec.width - 1) / 2, (spec.height - 1) / 2
    ccx, ccy = (canvas.shape[1] - 1) / 2, (canvas.shape[0] - 1) / 2
    a = np.radians(poses[:, 2])[:, None]
    c, s, z = np.cos(a), np.sin(a), poses[:, 3][:, None]
    X = (np.arange(spec.width) - fx)[None, :]
    Y = (np.arange(spec.height) - fy)[:, None]
    map_x = (ccx + poses[:, 0][:, None] + (c * X - s * Y) / z).astype(np.float32)
    map_y = (ccy + poses[:, 1][:, None] + (s * X + c * Y) / z).astype(np.float32)
    return cv2.remap(canvas, map_x, map_y, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT), (map_x, map_y)


def row_times(spec, n):
    return n + spec.readout * np.arange(spec.height) / spec.height


def exposure_times(spec):
    if spec.exposure <= 0:
        return [0.0]
    return list(spec.exposure * (np.arange(7) / 6 - 0.5))


class Shot:
    """One shot: a canvas and a camera path."""

    def __init__(self, spec, photo, seed_offset):
        self.canvas = load_canvas(spec, photo)
        self.path = fine_path(spec, seed_offset)
        self.obj = clips.MovingObject(spec, self.canvas.shape) if spec.moving_object else None
        if self.obj:
            self.resize_object(spec)

    def resize_object(self, spec):
        """clips.py's object, spec.object_height of the frame high, as wide
        for its height as there."""
        obj = self.obj
        h = round(spec.object_height * spec.height)
        w = round(h * obj.w / obj.h)
        obj.texture = cv2.resize(obj.texture, (w, h), interpolation=cv2.INTER_AREA)
        obj.mask = np.full((h, w), 255, np.uint8)
        obj.y = obj.y + obj.h / 2 - h / 2
        obj.w, obj.h = w, h
        ccx = (self.canvas.shape[1] - 1) / 2
        obj.x0 = ccx - spec.width / 2 - 0.6 * w
        obj.x1 = ccx + spec.width / 2 - 0.4 * w

    def frame(self, spec, n):
        layers = []
        for dt in exposure_times(spec):
            poses = pose_at(self.path, row_times(spec, n) + dt)
            image, maps = render_rows(spec, self.canvas, poses)
            if self.obj:
                self.draw_object(image, maps, n + dt)
            layers.append(image.astype(np.float32))
        return np.round(sum(layers) / len(layers)).astype(np.uint8)

    def draw_object(self, frame, maps, t):
        obj = self.obj
        x = obj.x0 + (obj.x1 - obj.x0) * t / (obj.frames - 1)
        mx, my = maps[0] - np.float32(x), maps[1] - np.float32(obj.y)
        layer = cv2.remap(obj.texture, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REPLICATE)
        alpha = cv2.remap(obj.mask, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        a = alpha[..., None].astype(np.float32) / 255.0
        frame[:] = np.round(frame * (1 - a) + layer * a).astype(np.uint8)


def brightness(spec, n):
    """(gain, offset) of frame n: a flash, a fade."""
    if spec.flash_at and n in (spec.flash_at, spec.flash_at + 1):
        return 1.6, 40.0
    if spec.fade_at and spec.fade_at <= n < spec.fade_at + 30:
        return 1.0 - 0.7 * (1 - abs((n - spec.fade_at) - 15) / 15), 0.0
    return 1.0, 0.0


def render_frames(spec, first=0, end=None):
    """Yields frames first .. end - 1 of the clip (BGR, uint8)."""
    end = spec.frames if end is None else end
    shots = [Shot(spec, clips.PHOTO, 0)]
    if spec.cut_at:
        shots.append(Shot(spec, SECOND_PHOTO, 1000))
    for n in range(first, end):
        second = spec.cut_at and n >= spec.cut_at
        frame = shots[1].frame(spec, n) if second else shots[0].frame(spec, n)
        gain, offset = brightness(spec, n)
        if gain != 1.0 or offset != 0.0:
            frame = np.clip(np.round(frame.astype(np.float32) * gain + offset), 0, 255).astype(np.uint8)
        yield frame


def shots(spec):
    """The clip's shots as (first, end) frame ranges."""
    if not spec.cut_at:
        return [(0, spec.frames)]
    return [(0, spec.cut_at), (spec.cut_at, spec.frames)]


def spec_key(spec):
    """Changes whenever the clip would come out differently."""
    import hashlib
    with open(__file__, 'rb') as f:
        source = f.read()
    return clips.spec_key(clips.CLIPS[0]) + hashlib.sha256(source + repr(spec).encode()).hexdigest()[:16]
