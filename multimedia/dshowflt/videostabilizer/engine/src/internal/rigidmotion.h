// A similarity about a fixed centre, the motion model of the precise mode: a
// rotation and a magnification followed by a translation,
// p -> scale R(angle) (p - centre) + centre + (dx, dy), in the frame's memory
// coordinates (x along the row, y along the memory rows, so a positive angle
// turns the picture counter-clockwise on the screen). With scale 1 (the
// translation and rotation models) every product by it is exact, so those
// models give the same bits as without it.
#pragma once

namespace vstab {

struct RigidMotion {
    double angle = 0.0;  // radians
    double cosine = 1.0;
    double sine = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double scale = 1.0;

    static RigidMotion FromAngle(double angle, double dx, double dy);
    static RigidMotion FromAngleAndScale(double angle, double scale, double dx, double dy);
    // `this` after `first`: p -> this(first(p)).
    RigidMotion After(const RigidMotion& first) const;
    RigidMotion Inverse() const;
};

}  // namespace vstab
