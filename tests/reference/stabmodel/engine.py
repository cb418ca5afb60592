"""The engine (CStabilizeVideoKernel): configuration, the delay line and
the per-frame pipeline; the stages come from the mixins.
"""

import collections

from .camerapath import WEIGHT_TABLE, LEVEL_INDEX, PathStage, snap_window
from .fixedpoint import row_pad
from .motion import MotionStage
from .pyramid import PyramidStage, pyramid_sizes
from .records import GaussianPyramidCalcParams, MotionEstimate
from .render import RenderStage


class StabilizeVideoKernel(PyramidStage, MotionStage, PathStage, RenderStage):
    def __init__(self):
        self.pass_through = False
        self.initialized = False
        self.width = 0
        self.height = 0
        self.stride = 0
        self.frame_size = 0
        self.roi = (0, 0, 0, 0)
        self.coefficients = 1
        self.quality = 0
        self.window = 128
        self.delay = 0
        self.weights = None
        self.fill_color = (0, 0, 0)
        self.margin_x = 0
        self.margin_y = 0
        self.interpolation = 1
        self.clipping = 0
        self.zoom = 0
        self.rc_output = (0, 0, 0, 0)
        self.frame = None
        self.offsets = None
        self.fill_row = None
        self.frame_queue = collections.deque()
        self.pyramid = []
        self.levels = 0
        self.motion_history = collections.deque()
        self.work_mask = None
        self.work_mask2 = None
        self.work_rotated = None
        self.work_derivative = None
        # instrumentation for the motion log and the drain
        self.last_estimate = None
        self.last_correction = None
        self.received = 0
        self.emitted = 0

    # -- lifecycle ---------------------------------------------------------

    def initialize(self, width, height, roi, coefficients, quality, window,
                   fill_color, margin_x, margin_y, interpolation, clipping):
        self.pass_through = False
        if self.initialized:
            self.uninitialize()
        if not self.is_roi_valid(roi, width, height):
            self.pass_through = True
            self.initialized = True
            return True
        if not (0 <= margin_x < width // 2 and 0 <= margin_y < height // 2):
            return False
        if clipping not in (0, 1, 2):
            return False
        self.roi = tuple(roi)
        self.width = width
        self.height = height
        self.stride = 3 * width + row_pad(width)
        self.frame_size = self.stride * height
        self.window = snap_window(window)
        self.delay = self.window // 2 + 1
        self.coefficients = coefficients
        self.quality = quality
        self.fill_color = tuple(fill_color)
        self.margin_x = margin_x
        self.margin_y = margin_y
        self.interpolation = interpolation
        self.clipping = clipping
        self.weights = WEIGHT_TABLE[LEVEL_INDEX[self.window]]
        if clipping == 2:
            self.rc_output = (0, 0, width, height)
        else:
            self.rc_output = (margin_x, margin_y, width - margin_x,
                              height - margin_y)
        self.allocate_buffers()
        self.zoom = self.compute_zoom()
        self.initialized = True
        return True

    @staticmethod
    def is_roi_valid(roi, width, height):
        left, top, right, bottom = roi
        if right <= left or bottom <= top:
            return False
        return (0 <= left <= width and 0 <= right <= width and
                0 <= top <= height and 0 <= bottom <= height)

    def allocate_buffers(self):
        W, H = self.width, self.height
        self.offsets = [[y * self.stride + 3 * x for x in range(W)]
                        for y in range(H)]
        fill = bytearray(self.stride)
        b, g, r = self.fill_color
        for x in range(W):
            fill[3 * x] = b
            fill[3 * x + 1] = g
            fill[3 * x + 2] = r
        self.fill_row = fill
        left, top, right, bottom = self.roi
        roi_w, roi_h = right - left, bottom - top
        self.work_mask = [0] * (roi_w * roi_h)
        self.work_mask2 = [0] * (roi_w * roi_h)
        self.work_rotated = [0] * (roi_w * roi_h)
        self.work_derivative = [0] * (roi_w * roi_h)
        self.pyramid = [GaussianPyramidCalcParams(w, h)
                        for (w, h) in pyramid_sizes(roi_w, roi_h)]
        self.levels = len(self.pyramid)
        self.motion_history = collections.deque(
            MotionEstimate() for _ in range(self.window))
        self.frame_queue = collections.deque()
        self.received = 0
        self.emitted = 0

    def free_buffers(self):
        self.frame_queue = collections.deque()
        self.motion_history = collections.deque()
        self.offsets = None
        self.fill_row = None
        self.work_mask = self.work_mask2 = None
        self.work_rotated = self.work_derivative = None
        self.pyramid = []

    def uninitialize(self):
        if self.initialized:
            self.free_buffers()
            self.initialized = False

    def is_initialized(self):
        return self.initialized

    def reset_history(self):
        self.frame_queue = collections.deque()
        for rec in self.motion_history:
            rec.dx = 0
            rec.dy = 0
            rec.angle = 0.0
        self.received = 0
        self.emitted = 0

    # -- per frame ---------------------------------------------------------

    def process_frame(self, frame):
        """Runs one frame in place.  Returns (ok, no_output); no_output is
        None when the engine did not write it (pass-through, unconfigured)."""
        self.last_estimate = None
        self.last_correction = None
        if self.pass_through:
            return True, None
        if not self.initialized:
            return False, None
        self.frame = frame
        self.received += 1
        return True, self._step(estimate=True)

    def drain_frame(self, frame):
        """Hands out the next frame held in the delay line, as if further
        frames with zero motion had arrived.  Returns (ok, no_output)."""
        self.last_estimate = None
        self.last_correction = None
        if self.pass_through:
            return True, True
        if not self.initialized:
            return False, None
        if self.received == 0:
            return True, True
        if self.emitted >= self.received:
            self.reset_history()
            return True, True
        self.frame = frame
        while True:
            frame[:] = self.frame_queue[-1]
            if not self._step(estimate=False):
                return True, False

    def _step(self, estimate):
        """PushFrame .. RenderFrame; returns no_output."""
        self.push_frame()
        self.update_pyramid()
        if estimate:
            self.estimate_motion()
        else:
            self.append_zero_motion()
        if len(self.frame_queue) < self.delay:
            return True
        dx, dy, angle = self.compute_correction()
        self.last_correction = (dx, dy, angle)
        self.render_frame(dx, dy, angle)
        self.emitted += 1
        return False

    def push_frame(self):
        if len(self.frame_queue) < self.delay:
            buf = bytearray(self.frame_size)
        else:
            buf = self.frame_queue.popleft()
        buf[:] = self.frame[:self.frame_size]
        self.frame_queue.append(buf)

    def append_zero_motion(self):
        if len(self.frame_queue) < 2:
            return
        rec = self.motion_history.popleft()
        rec.dx = 0
        rec.dy = 0
        rec.angle = 0.0
        self.motion_history.append(rec)
