// Base status type and codes of the host platform.
#pragma once
#include <cstdint>

// Packs success or failure into the sign of a 32-bit number, which SUCCEEDED and FAILED test.
typedef int32_t HRESULT;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast turns the unsigned literal negative (0x80004005 becomes -2147467259), so FAILED holds.
#define E_FAIL ((HRESULT)0x80004005)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_ACCESSDENIED ((HRESULT)0x80070005)

// S_FALSE (1) passes too; only comparing with S_OK excludes it.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#if defined(__GNUC__)
#define KRN_EXPORT __attribute__((visibility("default")))
#else
#define KRN_EXPORT
#endif
