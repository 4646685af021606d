// Cases that depend on file permissions need a user the permissions apply to. Root passes every
// permission check, so under root (as CI runs) such a case runs in a child process that has
// dropped to the user "nobody" before acting; its failures are reported as this test's.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// True when this process passes permission checks (root).
bool IsRoot();

// The ordinary user root's cases act as: "nobody" (65534 when the system has no such entry).
struct OrdinaryUserIds {
    std::string name;
    unsigned uid;
    unsigned gid;
};
OrdinaryUserIds OrdinaryUser();

// Runs `body` as an ordinary user. Under root: in a forked child running as "nobody", to which
// the host folders `handOver` (with everything in them) belong for the while; they are given
// back afterwards. The body's expectations are collected in the child and reported here; an
// exception it throws is a failure. Otherwise this process is already an ordinary user and
// `body` runs here.
void AsOrdinaryUser(const std::vector<std::string>& handOver, const std::function<void()>& body);

}  // namespace testkit
