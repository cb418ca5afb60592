"""Constants of the engine shared by several stages.
"""


DEGREES_PER_RADIAN = 57.29577951
HALF_DEGREE = 0.5 * 0.01745329251994   # radians
UPDATE_LIMIT = 1048576.0               # 2^20: bound on a translation update
TWO_POW_31 = 2147483648
