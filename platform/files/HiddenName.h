// Hidden names for work beside a file: a half-written copy, a download, an item set aside. The
// plain form is "." + name + "." + purpose + "-" + n; for a name so long that this would pass the
// file system's limit on a name (255 bytes on the usual ones), the name's first bytes and a hash
// of the whole name stand for it, so the hidden name always fits and two long names that begin
// alike still get different ones.
#pragma once
#include <cstddef>
#include <string>

#include "platform/files/FileItem.h"

namespace platform {
namespace HiddenName {

constexpr std::size_t kNameMax = 255;

// The longest name, in bytes, the file system of the host folder `folderHost` takes
// (kNameMax when it cannot tell).
std::size_t NameLimit(const std::string& folderHost);
std::size_t NameLimit(const FileItem& folder);

// "." + name + tail (tail such as ".install-record"), no longer than `limit` bytes: for a long
// name, its first bytes and a hash of the whole name stand for it.
std::string Shortened(const std::string& name, const std::string& tail, std::size_t limit = kNameMax);

// The hidden name number `n` beside `name`, for `purpose` ("copy", "part", "download", …), no
// longer than `limit` bytes. Never cuts a UTF-8 character in two.
std::string Beside(const std::string& name, const std::string& purpose, long long n,
                   std::size_t limit = kNameMax);

}  // namespace HiddenName
}  // namespace platform
