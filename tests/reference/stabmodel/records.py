"""The engine's records: a frame's motion, a packed image and one pyramid level.
"""


class MotionEstimate:
    __slots__ = ('dx', 'dy', 'angle')

    def __init__(self, dx=0, dy=0, angle=0.0):
        self.dx = dx
        self.dy = dy
        self.angle = angle


class Matrix:
    """Packed 2-D int image; cols/rows may shrink below the allocation."""
    __slots__ = ('data', 'cols', 'rows')

    def __init__(self, width, height):
        self.cols = width
        self.rows = height
        self.data = [0] * (width * height)


class GaussianPyramidCalcParams:
    """One pyramid level: previous and current image and the level result."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.previous = Matrix(width, height)
        self.current = Matrix(width, height)
        self.dx = 0
        self.dy = 0
        self.angle = 0.0
