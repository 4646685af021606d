// The one encoding of names and paths in the installation's record files (the record beside a
// target and the list of pending installations): every byte outside "!".."~", and "%", as %XX,
// so that a name of any bytes is one field of one line.
#pragma once
#include <optional>
#include <string>

namespace RecordText {

std::string Encode(const std::string& text);
// The text back; nothing for an empty field, a bad %XX or a byte Encode never writes.
std::optional<std::string> Decode(const std::string& text);
// An absolute path that climbs nowhere: no "." or ".." part, no empty part, no trailing "/".
bool PlainPath(const std::string& path);

}  // namespace RecordText
