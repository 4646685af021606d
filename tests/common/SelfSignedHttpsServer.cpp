#include "tests/common/SelfSignedHttpsServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testkit {

SelfSignedHttpsServer::SelfSignedHttpsServer(const std::string& hostFolder) : folder_(hostFolder) {
    std::filesystem::create_directories(folder_);
    const std::string cmd = "cd '" + folder_ +
                            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    // A nonzero result, for example when openssl is not installed, leaves no server and port_ at
    // 0.
    if (std::system(cmd.c_str()) != 0) return;
    int out[2];
    if (pipe(out) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        // Both standard output and error output go into the pipe, so the parent sees the line that
        // announces the port.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (chdir(folder_.c_str()) != 0) _exit(127);
        // Port 0 lets the system pick a free port, which the server then reports.
        execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "cert.pem", "-key", "key.pem",
               "-HTTP", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end so that fgets reaches end-of-file if the child
    // dies, instead of blocking.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return;
    }
    pid_ = pid;
    // The server names its port once it listens.
    reader_ = fdopen(out[0], "r");
    char line[512];
    while (reader_ && std::fgets(line, sizeof line, reader_)) {
        std::string s = line;
        if (s.find("ACCEPT ") == std::string::npos) continue;
        port_ = std::atoi(s.substr(s.rfind(':') + 1).c_str());
        break;
    }
}

SelfSignedHttpsServer::~SelfSignedHttpsServer() {
    // pid_ is set only after a successful fork. SIGTERM is followed by waitpid, so no zombie is
    // left behind.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (reader_) std::fclose(reader_);
}

std::string SelfSignedHttpsServer::Url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void SelfSignedHttpsServer::Answer(const std::string& name, const std::string& response) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << response;
}

}  // namespace testkit
