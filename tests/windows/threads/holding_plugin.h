// The test plug-in's one export and the frame size it streams.
#pragma once

#include <windows.h>

// Large enough that the engine splits its steps across threads.
constexpr UINT32 kHeldWidth = 640;
constexpr UINT32 kHeldHeight = 480;

// Loads the DLL at dllPath, creates a classic transform, streams frames
// through it and keeps it until the plug-in's DLL_PROCESS_DETACH.
using HoldStreamingTransformFn = BOOL(__cdecl*)(const wchar_t* dllPath);
constexpr const char* kHoldStreamingTransform = "HoldStreamingTransform";
constexpr const wchar_t* kHoldingPluginName = L"holding_plugin.dll";
