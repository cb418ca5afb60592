"""How the tools bind stored settings to the engine: the region of
interest and the crop margins normalised as engineconfig.cpp does.
"""


def normalize_roi(rect, width, height):
    left, top, right, bottom = (max(0, v) for v in rect)
    if right < left:
        left, right = right, left
    if bottom < top:
        top, bottom = bottom, top
    if left == right:
        if left <= 0:
            right += 1
        else:
            left -= 1
    if top == bottom:
        if top <= 0:
            bottom += 1
        else:
            top -= 1
    il, it = max(left, 0), max(top, 0)
    ir, ib = min(right, width), min(bottom, height)
    if ir <= il or ib <= it:
        return (0, 0, 0, 0)
    return (il, it, ir, ib)


def clamp_margins(mx, my, width, height):
    if mx >= width // 2:
        mx = width // 2 - 1
    if my >= height // 2:
        my = height // 2 - 1
    if mx < 0:
        mx = 0
    if my < 0:
        my = 0
    return mx, my
