// Every HTTP status is a page: its body is what the request gives, whatever the client library
// makes of the status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/net/HttpSocket.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/TestRoot.h"
#include "web/GlobalsLu.h"
#include "web/TLuHttp.h"

TEST(RequestObject, EveryStatusIsAPage) {
    testkit::LocalHttpServer server;
    const std::vector<int> statuses = {200, 203, 300, 400, 401, 403, 405, 407, 409, 410, 418, 422,
                                       429, 500, 501, 502, 503, 504, 599};
    // Requests are stored by status in list order, GET before POST, so request i belongs to
    // statuses[i / 2] and is a POST when i is odd.
    std::vector<std::unique_ptr<TLuHttp>> requests;
    for (int status : statuses) {
        const std::string path = "/s" + std::to_string(status);
        // The body names its status, so a wrong or empty body shows which page went astray.
        server.ServeBytes(path, "page " + std::to_string(status), status);
        for (const char* method : {"GET", "POST"}) {
            auto http = std::make_unique<TLuHttp>();
            if (std::string(method) == "POST") http->SetRequestContent("a=1", "application/x-www-form-urlencoded");
            http->Send(method, server.Url(path));
            requests.push_back(std::move(http));
        }
    }
    auto allDone = [&] {
        for (const auto& r : requests)
            if (!r->fDone) return false;
        return true;
    };
    // This runs at most 3000 rounds of event processing and stops early once every request has
    // fDone set; a request still pending afterwards fails the first expectation below.
    for (int i = 0; i < 3000 && !allDone(); ++i) platform::Application::DoEvents(10);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // For example, i = 5 gives statuses[2], which is 300, and i % 2 = 1 marks it as the POST.
        const int status = statuses[i / 2];
        EXPECT_TRUE(requests[i]->fDone) << status;
        EXPECT_EQ(requests[i]->fResponse, "page " + std::to_string(status)) << status << (i % 2 ? " POST" : " GET");
    }
}

TEST(BlockingRequest, BadRequestPageIsTheResult) {
    testkit::LocalHttpServer server;
    server.ServeBytes("/bad", "{\"error\":\"missing field\"}", 400);
    // A 400 reply carries a JSON error body, and the blocking call is expected to return that body
    // as its result.
    EXPECT_EQ(GlobalsLu::HttpPostNew(server.Url("/bad"), "a=1", 30), "{\"error\":\"missing field\"}");
}
