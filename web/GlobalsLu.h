// The library's blocking web requests (part of the module GlobalsLu). Each call runs its request
// on a worker thread and waits in an invisible modal window, at most about `seconds` seconds
// (at least one), then gives the response body; "" when the request failed, the body was empty
// or not UTF-8 text, or the time ran out. Call them on the main thread.
#pragma once
#include <cstdint>
#include <string>

namespace GlobalsLu {

std::string HttpGet(const std::string& address, std::int64_t seconds);
// Posts `body` as "application/x-www-form-urlencoded"; an empty body makes the request a GET.
std::string HttpPostNew(const std::string& address, const std::string& body, std::int64_t seconds);
std::string HttpPost(const std::string& address, const std::string& body, std::int64_t seconds);

// Appends name=value to a form body, joined with "&". Nothing is escaped: pass names and values
// already encoded.
void PostDataAppend(std::string& data, const std::string& name, const std::string& value);

}  // namespace GlobalsLu
