// A file written in one pass through a fixed buffer, optionally scrambled on the way with the
// support library's keyless byte scramble. The scramble depends on each byte's position, so the
// buffer is only ever handed over whole (an even number of bytes) until the last piece.
#pragma once
#include <cstdio>
#include <string>

class ScrambledOutput {
public:
    // Creates (or truncates) `path`. Check Ok() before writing.
    ScrambledOutput(const std::string& path, bool scramble);
    ~ScrambledOutput();
    ScrambledOutput(const ScrambledOutput&) = delete;
    ScrambledOutput& operator=(const ScrambledOutput&) = delete;

    bool Ok() const { return file_ != nullptr && !failed_; }
    bool Write(const void* data, std::size_t size);
    // Writes what is left and closes the file; false when anything failed on the way.
    bool Close();
    unsigned long long Written() const { return written_; }

private:
    bool Flush();

    std::FILE* file_ = nullptr;
    bool scramble_;
    bool failed_ = false;
    std::string buffer_;
    unsigned long long written_ = 0;
};
