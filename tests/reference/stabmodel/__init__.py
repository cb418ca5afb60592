"""Reference model of the stabilization engine, one module per stage:

  fixedpoint   wrap32 / wrap64 / cdiv / f32: the engine's arithmetic
  constants    constants shared by several stages
  records      MotionEstimate, Matrix, GaussianPyramidCalcParams
  pyramid      grey extraction, 5x5 reduction, centre cut
  rotation     fixed-point rotation of a level and its derivative per degree
  solver       2x2 / 3x3 inverses, the valid-pixel mask, update steps
  motion       translation and translation-rotation estimation per level
  camerapath   window levels, path weights, the correction
  render       shift, warp (nearest, bilinear), clipping, zoom
  engine       StabilizeVideoKernel: configuration, delay line, per frame
  settings     region and margin normalisation of the tools
"""

from .engine import StabilizeVideoKernel
from .settings import clamp_margins, normalize_roi

__all__ = ['StabilizeVideoKernel', 'clamp_margins', 'normalize_roi']
