// Fixed names of this component, shared by its pages.
#pragma once

// The component's title: its help topics, its help file and its link
// address are made from it.
constexpr wchar_t kComponentTitle[] = L"Quorin MF Video Stabilizer Transform";
// The year put in place of "%d" in the about page's copyright notice.
constexpr int kCopyrightYear = 2021;
