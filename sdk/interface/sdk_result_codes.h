// Result codes of the SDK interface.
//
// Every interface function returns a 32-bit result. 0 is success. The codes
// below are the interface's own; any other value is the failing SDK
// component's code with its top four bits cleared (see sdk_component_code),
// or a platform reply that a particular account call passes through.
#pragma once
#include <cstdint>

// Success.
constexpr int SDK_OK = 0;
// The holder behind a handle is empty: the session, stream or tree it held
// was closed, logged out or released.
constexpr int SDK_ERR_EMPTY_HANDLE = -1;
// The SDK object the call should create could not be created.
constexpr int SDK_ERR_CREATE = 0x1000002;
// An argument is missing or out of range: a null pointer or handle, a text
// that is too long, a negative index or count.
constexpr int SDK_ERR_ARGUMENT = 0x1000003;
// An iteration has no more items.
constexpr int SDK_ERR_NO_MORE = 0x1000006;
// The SDK did not complete a blocking call within the blocking time-out.
constexpr int SDK_ERR_TIMEOUT = 0x1000007;
// The device tree's sort reported a failure.
constexpr int SDK_ERR_SORT = 1;

// A component code as the interface returns it: the top four bits, which
// carry the component family, are cleared, so the result is never negative
// (0x40900105 becomes 0x00900105).
constexpr int sdk_component_code(uint32_t code) { return static_cast<int>(code & 0x0FFFFFFFu); }
