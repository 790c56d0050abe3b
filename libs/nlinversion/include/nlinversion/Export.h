#pragma once
// Symbol export for the NLinversion shared library. Only the C entry point and the C++
// interface below carry these marks; everything else in the library stays hidden.

#if defined(_WIN32)
#if defined(NLINVERSION_BUILDING)
#define NLINV_API __declspec(dllexport)
#else
#define NLINV_API __declspec(dllimport)
#endif
// The entry point uses the standard-call convention (the callee removes its arguments); on
// 32-bit Windows the exported name is then decorated "_INV_NLAYER@52" (13 pointers).
#define NLINV_STDCALL __stdcall
#else
#define NLINV_API __attribute__((visibility("default")))
#define NLINV_STDCALL
#endif
