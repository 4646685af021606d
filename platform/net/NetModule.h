// The network module (net/HttpTransfer.h), which every program that downloads carries inside
// itself as bytes: loaded on the first call, from an anonymous file in memory, and kept.
#pragma once
#include <string>

#include "platform/net/HttpTransfer.h"

namespace platform::NetModule {

// The module's entry point; null when it cannot be loaded, and `error` then says why.
HttpTransfer::Entry Transfer(std::string& error);

}  // namespace platform::NetModule
