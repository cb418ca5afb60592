"""Clips of a known camera path for the steadiness benchmark.

A still photograph is filmed by a virtual camera that follows a smooth
intentional pan plus band-limited hand shake (1-8 Hz). Every frame is
rendered straight from the photograph (area-averaged down to the canvas
once, then one bicubic warp per frame), so the clip itself is not aliased.
Everything is seeded: a clip is the same on every run.

Geometry. The canvas is the photograph scaled to the frame's pixel size;
the camera path is, per frame, the canvas point under the frame's centre
(cx, cy, pixels, x right, y down) and the camera's roll a (degrees, positive
turns the camera clockwise on screen, so the picture turns anticlockwise).
Frame pixel u shows canvas point C + R(a) (u - centre).
"""

import dataclasses
import hashlib
import math

import cv2
import numpy as np

PHOTO = '/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg'
OBJECT_PHOTO = '/usr/share/backgrounds/mate/nature/Dune.jpg'
FPS = 30

# The figures of the 640x480 clips; the pixel ones scale with the height.
REFERENCE_HEIGHT = 480
SHAKE_PX = 8.0           # peak of the shake on each axis
SHAKE_DEG = 1.5          # peak of the roll shake
SHAKE_BAND_HZ = (1.0, 8.0)
PAN_X_PX = 200.0         # intentional pan, whole travel
PAN_Y_PX = 50.0
CANVAS_HEIGHT_RATIO = 1.35


@dataclasses.dataclass(frozen=True)
class ClipSpec:
    name: str
    width: int
    height: int
    frames: int
    rotation: bool        # roll shake as well as translation shake
    moving_object: bool   # a textured rectangle crosses the frame
    seed: int


CLIPS = [
    ClipSpec('shift-640x480', 640, 480, 300, False, False, 1401),
    ClipSpec('roll-640x480', 640, 480, 300, True, False, 1402),
    ClipSpec('shift-1920x1080', 1920, 1080, 300, False, False, 1403),
    ClipSpec('roll-1920x1080', 1920, 1080, 300, True, False, 1404),
    ClipSpec('object-640x480', 640, 480, 300, True, True, 1405),
]


def band_limited_noise(rng, count, low_hz, high_hz, fps=FPS, peak=1.0):
    """Gaussian noise with its spectrum cut to [low_hz, high_hz] (cosine
    tapers 0.25 Hz wide at both edges), scaled so that max |value| = peak."""
    padded = 4 * count
    spectrum = np.fft.rfft(rng.standard_normal(padded))
    freqs = np.fft.rfftfreq(padded, 1.0 / fps)
    taper = 0.25
    gain = np.clip((freqs - (low_hz - taper)) / taper, 0, 1) * np.clip(((high_hz + taper) - freqs) / taper, 0, 1)
    gain = 0.5 - 0.5 * np.cos(np.pi * gain)
    values = np.fft.irfft(spectrum * gain, padded)[count:2 * count]
    return values * (peak / np.max(np.abs(values)))


def camera_path(spec):
    """(frames, 3) array: cx, cy relative to the canvas centre, roll in degrees."""
    rng = np.random.default_rng(spec.seed)
    scale = spec.height / REFERENCE_HEIGHT
    n = spec.frames
    low, high = SHAKE_BAND_HZ
    shake_x = band_limited_noise(rng, n, low, high, peak=SHAKE_PX * scale)
    shake_y = band_limited_noise(rng, n, low, high, peak=SHAKE_PX * scale)
    shake_a = band_limited_noise(rng, n, low, high, peak=SHAKE_DEG)
    if not spec.rotation:
        shake_a = np.zeros(n)
    # A pan that starts and ends at rest (raised cosine), diagonal.
    ease = 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / (n - 1))
    pan_x = (ease - 0.5) * PAN_X_PX * scale
    pan_y = (ease - 0.5) * PAN_Y_PX * scale
    return np.stack([pan_x + shake_x, pan_y + shake_y, shake_a], axis=1)


def load_canvas(spec):
    photo = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
    if photo is None:
        raise SystemExit('clips: %s not found (make deps installs mate-backgrounds)' % PHOTO)
    h = round(CANVAS_HEIGHT_RATIO * spec.height)
    w = round(h * photo.shape[1] / photo.shape[0])
    if w < spec.width * 1.3:
        raise SystemExit('clips: the photograph is too narrow for %dx%d' % (spec.width, spec.height))
    return cv2.resize(photo, (w, h), interpolation=cv2.INTER_AREA)


def frame_to_canvas(spec, canvas_shape, pose):
    """The 2x3 matrix taking frame pixels to canvas pixels for one pose."""
    cx = (canvas_shape[1] - 1) / 2 + pose[0]
    cy = (canvas_shape[0] - 1) / 2 + pose[1]
    a = math.radians(pose[2])
    c, s = math.cos(a), math.sin(a)
    fx, fy = (spec.width - 1) / 2, (spec.height - 1) / 2
    # canvas = C + R (u - f): R turns the sampling grid clockwise on screen (y down).
    return np.array([[c, -s, cx - (c * fx - s * fy)], [s, c, cy - (s * fx + c * fy)]])


class MovingObject:
    """A textured rectangle moving across the scene in front of the photograph."""

    def __init__(self, spec, canvas_shape):
        texture = cv2.imread(OBJECT_PHOTO, cv2.IMREAD_COLOR)
        if texture is None:
            raise SystemExit('clips: %s not found (make deps installs mate-backgrounds)' % OBJECT_PHOTO)
        self.w, self.h = round(0.3 * spec.width), round(0.4 * spec.height)
        # The grass of the photograph's lower half: texture everywhere.
        side = round(texture.shape[0] * 0.45)
        left = round(texture.shape[1] * 0.3)
        crop = texture[-side:, left:left + round(side * self.w / self.h)]
        self.texture = cv2.resize(crop, (self.w, self.h), interpolation=cv2.INTER_AREA)
        self.mask = np.full((self.h, self.w), 255, np.uint8)
        self.frames = spec.frames
        # Scene coordinates of its top-left corner: from off the left edge of
        # the first frame's view to off the right edge of the last one's.
        ccx, ccy = (canvas_shape[1] - 1) / 2, (canvas_shape[0] - 1) / 2
        self.y = ccy - self.h / 2 + 0.1 * spec.height
        self.x0 = ccx - spec.width / 2 - 0.6 * self.w
        self.x1 = ccx + spec.width / 2 - 0.4 * self.w

    def draw(self, frame, to_canvas, n):
        """Composites the object into `frame` (rendered with `to_canvas`)."""
        x = self.x0 + (self.x1 - self.x0) * n / (self.frames - 1)
        # Frame pixel -> object pixel: the frame's map, then minus the corner.
        to_object = to_canvas.copy()
        to_object[:, 2] -= (x, self.y)
        size = (frame.shape[1], frame.shape[0])
        flags = cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP
        layer = cv2.warpAffine(self.texture, to_object, size, flags=flags, borderMode=cv2.BORDER_REPLICATE)
        alpha = cv2.warpAffine(self.mask, to_object, size, flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        a = alpha[..., None].astype(np.float32) / 255.0
        frame[:] = np.round(frame * (1 - a) + layer * a).astype(np.uint8)


def render_frames(spec, path=None):
    """Yields the clip's frames (H x W x 3, BGR, uint8) in order."""
    path = camera_path(spec) if path is None else path
    canvas = load_canvas(spec)
    obj = MovingObject(spec, canvas.shape) if spec.moving_object else None
    for n, pose in enumerate(path):
        to_canvas = frame_to_canvas(spec, canvas.shape, pose)
        frame = cv2.warpAffine(canvas, to_canvas, (spec.width, spec.height),
                               flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_REFLECT)
        if obj:
            obj.draw(frame, to_canvas, n)
        yield frame


def content_motion(path):
    """The motion of the picture between consecutive frames that the true
    path implies, as the steadiness metric measures it: per frame n >= 1 the
    displacement of the content under the frame centre (dx, dy, pixels) and
    the content's turn (degrees), from frame n-1 to frame n."""
    motions = []
    for prev, cur in zip(path[:-1], path[1:]):
        a = math.radians(cur[2])
        c, s = math.cos(a), math.sin(a)
        # A scene point P appears at u = R(-a) (P - C) + centre.
        dx, dy = prev[0] - cur[0], prev[1] - cur[1]
        motions.append((c * dx + s * dy, -s * dx + c * dy, -(cur[2] - prev[2])))
    return np.array(motions)


def spec_key(spec):
    """Changes whenever the clip would come out differently."""
    with open(__file__, 'rb') as f:
        source = f.read()
    return hashlib.sha256(source + repr(spec).encode() + PHOTO.encode() + OBJECT_PHOTO.encode()).hexdigest()[:16]
