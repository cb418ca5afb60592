/*
 * Builds, chains and inverts similarities that carry their sine and cosine along, so only
 * construction from an angle evaluates trigonometry.
 */
#include "rigidmotion.h"

#include "precisemath.h"

namespace vstab {

RigidMotion RigidMotion::FromAngle(double angle, double dx, double dy) {
    RigidMotion m;
    m.angle = angle;
    SinCos(angle, m.sine, m.cosine);
    m.dx = dx;
    m.dy = dy;
    return m;
}

RigidMotion RigidMotion::FromAngleAndScale(double angle, double scale, double dx, double dy) {
    RigidMotion m = FromAngle(angle, dx, dy);
    m.scale = scale;
    return m;
}

RigidMotion RigidMotion::After(const RigidMotion& first) const {
    // s_a R_a (s_b R_b q + t_b) + t_a about the shared centre.
    RigidMotion m;
    // Summed without wrapping to one turn; the sine and cosine below follow from the addition
    // formulas.
    m.angle = angle + first.angle;
    m.cosine = cosine * first.cosine - sine * first.sine;
    m.sine = sine * first.cosine + cosine * first.sine;
    m.scale = scale * first.scale;
    // A quarter turn at scale 2 carries first's shift (1, 0) to (0, 2) before adding its own.
    m.dx = scale * (cosine * first.dx - sine * first.dy) + dx;
    m.dy = scale * (sine * first.dx + cosine * first.dy) + dy;
    return m;
}

RigidMotion RigidMotion::Inverse() const {
    // R^-1 (q - t) / s.
    RigidMotion m;
    m.angle = -angle;
    m.cosine = cosine;
    m.sine = -sine;
    // Needs a nonzero scale, which also divides the translation below.
    m.scale = 1.0 / scale;
    m.dx = -(cosine * dx + sine * dy) / scale;
    m.dy = -(-sine * dx + cosine * dy) / scale;
    return m;
}

}  // namespace vstab
