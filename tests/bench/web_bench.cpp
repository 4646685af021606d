// Fetches one address as the library's callers do and prints the bytes it got, for the peak
// memory of a large body. Usage: web_bench text|file <address> [<absolute target path>]
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/app/Application.h"
#include "platform/files/FileItem.h"
#include "web/GlobalsLu.h"
#include "web/TLuHttp.h"
#include "web/TLuHttpThread.h"

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "file") != 0) ||
        (std::strcmp(argv[1], "file") == 0 && argc != 4)) {
        std::fprintf(stderr, "usage: %s text|file <address> [<absolute target path>]\n", argv[0]);
        return 2;
    }
    QApplication qt(argc, argv);
    platform::Application app;
    if (std::strcmp(argv[1], "text") == 0) {
        const std::string body = GlobalsLu::HttpGet(argv[2], 600);
        std::printf("%zu\n", body.size());
        return body.empty() ? 1 : 0;
    }
    TLuHttpThread thread;
    thread.fURL = argv[2];
    thread.fFileDownload = true;
    thread.fFile = platform::FileItem::FromPath(argv[3]);
    thread.Start();
    thread.Wait();
    if (!thread.fLuHttp) return 1;
    while (!thread.fLuHttp->fDone) platform::Application::DoEvents(10);
    std::printf("%lld %s\n", static_cast<long long>(thread.fLuHttp->fFileLen), thread.fLuHttp->fResponse.c_str());
    return thread.fLuHttp->fResponse.empty() ? 0 : 1;
}
