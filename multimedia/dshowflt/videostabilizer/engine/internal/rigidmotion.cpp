/*
 * Builds, chains and inverts rotations with a shift; sine and cosine are carried along with the
 * angle, so only FromAngle calls SinCos.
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

RigidMotion RigidMotion::After(const RigidMotion& first) const {
    // R_a (R_b q + t_b) + t_a about the shared centre.
    RigidMotion m;
    m.angle = angle + first.angle;
    // Angle-sum identities: 90 degrees after 90 gives cosine 0 * 0 - 1 * 1 = -1.
    m.cosine = cosine * first.cosine - sine * first.sine;
    m.sine = sine * first.cosine + cosine * first.sine;
    m.dx = (cosine * first.dx - sine * first.dy) + dx;
    m.dy = (sine * first.dx + cosine * first.dy) + dy;
    return m;
}

RigidMotion RigidMotion::Inverse() const {
    // R^-1 (q - t).
    RigidMotion m;
    m.angle = -angle;
    m.cosine = cosine;
    m.sine = -sine;
    // At 90 degrees the shift (1, 0) inverts to (0, 1).
    m.dx = -(cosine * dx + sine * dy);
    m.dy = -(-sine * dx + cosine * dy);
    return m;
}

}  // namespace vstab
