// The frame loop of `qmvstab --raw`: stream frames (top-down rows, no
// padding) in, engine frames (bottom-up rows padded to 4 bytes) through the
// stabilization engine, stream frames out.
#pragma once

#include "framelayout.h"
#include "motionestimate.h"
#include "rawoptions.h"

#include <cstdio>
#include <string>

// Converts between a stream picture of width x height pixels and an engine
// frame of the same size.
void PackEngineFrame(const unsigned char* picture, int width, int height, unsigned char* frame);
void UnpackEngineFrame(const unsigned char* frame, int width, int height, unsigned char* picture);
// The same for any format the engine takes; a stream frame of `format` has
// StreamFrameSize bytes.
size_t StreamFrameSize(vstab::PixelFormat format, int width, int height);
void PackEngineFrame(vstab::PixelFormat format, const unsigned char* picture, int width, int height,
                     unsigned char* frame);
void UnpackEngineFrame(vstab::PixelFormat format, const unsigned char* frame, int width, int height,
                       unsigned char* picture);

// One motion-log line without its newline: the frame number, the estimate or
// "-", and the correction if the call rendered a frame.
std::string MotionLogLine(int number, const MotionEstimate* estimate, const MotionEstimate* correction,
                          bool cut = false);

// Runs the whole stream. Returns the process exit code; errors are reported
// on `err`.
int RunRaw(const RawOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);
