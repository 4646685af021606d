// One rule for what is downloaded: a table of option addresses, each with its verdict, put to the
// rule itself, to the installer's downloader and to the setup builder (strict: an error naming the
// option; lenient: a warning, and the bundle built). The sides cannot drift apart again.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/FileItem.h"
#include "platform/launch/WebAddress.h"
#include "platform/net/Http.h"
#include "platform/net/HttpSocket.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"
#include "tests/installer/InstallerFixture.h"

namespace fs = std::filesystem;
using installer_test::InstallerTest;

namespace {

struct Row {
    std::string address;
    bool downloaded;
    bool inDescription = true;   // false: no JSON text can hold it (a byte that is not UTF-8)
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"http://example.com/a.zip", true},
        {"https://example.com/a.zip", true},
        {"HTTPS://EXAMPLE.COM/a.zip", true},
        {"http://example.com:8080/a.zip", true},
        {"http://example.com:65535/a.zip", true},
        {"http://[::1]:8080/a.zip", true},
        {"http://127.0.0.1/a.zip", true},
        {"http://user@example.com/a.zip", true},
        {"http://a_b.example.com/a.zip", true},
        {"http://caf\xC3\xA9.example/a.zip", true},
        {"http://xn--caf-dma.example/a.zip", true},
        {"http://example.com./a.zip", true},
        {"http://example.com/a.zip?v=2#top", true},
        {"http://example.com/my%20file.zip", true},
        {"http://example.com/my file.zip", true},
        // What the downloader has always refused, and the builder took.
        {"http://example.com:99999/a.zip", false},
        {"http://example.com:65536/a.zip", false},
        {"http://[::1]:123456/a.zip", false},
        {"http://exa%20mple.com/a.zip", false},
        {"http://exa%2Fmple.com/a.zip", false},
        {"http://%/a.zip", false},
        {"http://~/a.zip", false},
        {"http://a..b/a.zip", false},
        {"http://-a/a.zip", false},
        {"http://\xFF/a.zip", false, false},
        {"http://127.0.0.1%00.evil/a.zip", false},
        // And more that neither takes.
        {"http://[::1]:99999999/a.zip", false},
        {"http://exa%41mple.com/a.zip", false},
        {"http://a-.example/a.zip", false},
        {"http://.example.com/a.zip", false},
        {"http://exa mple.com/a.zip", false},
        {"http://example.com:port/a.zip", false},
        {"http:example.com/a.zip", false},
        {"https://", false},
        {"http://example.com/" + std::string(9000, 'a') + ".zip", false},
    };
    return rows;
}

// The description with every row that JSON can hold as an option, and the row of each option.
std::string Description(std::vector<std::size_t>& rowOf) {
    QJsonArray options;
    for (std::size_t i = 0; i < Rows().size(); ++i) {
        if (!Rows()[i].inDescription) continue;
        rowOf.push_back(i);
        options.append(QJsonObject{{"name", QString("O%1").arg(i)}, {"archive", QString::fromStdString(Rows()[i].address)}});
    }
    QJsonObject text{{"targetFolder", "P"}, {"options", options}};
    return QJsonDocument(QJsonObject{{"name", "Addresses"}, {"text", text}}).toJson().toStdString();
}

// The options the builder's output names, for lines that begin with `prefix`.
std::vector<std::size_t> NamedOptions(const std::string& output, const std::string& prefix) {
    std::vector<std::size_t> named;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const std::size_t cut = line.find(".json: "); cut != std::string::npos) line = line.substr(cut + 7);
        if (line.rfind(prefix, 0) == 0) named.push_back(std::stoul(line.substr(prefix.size())));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return named;
}

// A socket that keeps the errors it is told of.
class ListeningSocket : public platform::HttpSocket {
public:
    void Event_Error(const platform::HttpError& error) override { errors.push_back(error.number); }
    std::vector<int> errors;
};

bool Loopback(const std::string& address) {
    return address.find("//127.0.0.1/") != std::string::npos || address.find("//[::1]:") != std::string::npos;
}

}  // namespace

TEST_F(InstallerTest, TheDownloaderAndTheBuilderTakeTheSameAddresses) {
    // The rule and the downloader: a refused address is never requested; one that passes goes on
    // to the destination, here a folder, which ends the download before any network.
    const std::string folder = "/Users/Shared/Downloads";
    testkit::WriteFile(folder + "/keep", "");
    auto destination = platform::FileItem::FromPath(folder);
    std::vector<std::size_t> refused;
    for (std::size_t i = 0; i < Rows().size(); ++i) {
        const Row& r = Rows()[i];
        SCOPED_TRACE(r.address.substr(0, 60));
        const platform::WebAddress::Verdict v = platform::WebAddress::ForDownload(r.address);
        EXPECT_EQ(v.ok, r.downloaded) << v.reason;
        EXPECT_EQ(v.reason.empty(), r.downloaded);
        const platform::HttpResult got = platform::HttpGetToFile(r.address, *destination, 1);
        EXPECT_EQ(got.error, r.downloaded ? "a folder is in the way" : "unsupported address");
        if (!r.downloaded && r.inDescription) refused.push_back(i);

        // The web requests' socket, by the same rule: a refused address ends at once in its
        // error; one that passes is requested (only the machine's own addresses here, so that
        // nothing goes out), then called off.
        if (r.downloaded && !Loopback(r.address)) continue;
        ListeningSocket socket;
        socket.Send("GET", r.address);
        QCoreApplication::processEvents();
        EXPECT_EQ(socket.errors, r.downloaded ? std::vector<int>{} : std::vector<int>{platform::HttpSocket::kUnsupportedAddress});
        socket.Abort();
    }

    // The builder: one error for each refused option, naming it, and nothing written.
    std::vector<std::size_t> rowOf;
    const std::string json = Description(rowOf);
    std::string output;
    EXPECT_EQ(testkit::RunBuilder(json, "/Users/Shared/Built", output), 1) << output;
    std::vector<std::size_t> named;
    for (std::size_t k : NamedOptions(output, "text.options[")) named.push_back(rowOf[k]);
    EXPECT_EQ(named, refused) << output;
    EXPECT_FALSE(fs::exists(testkit::Host("/Users/Shared/Built")));

    // Lenient: the same options, as warnings, and the bundle is built.
    EXPECT_EQ(testkit::RunBuilder(json, "/Users/Shared/Built", output, true), 0) << output;
    named.clear();
    for (std::size_t k : NamedOptions(output, "warning: text.options[")) named.push_back(rowOf[k]);
    EXPECT_EQ(named, refused) << output;
    EXPECT_TRUE(fs::is_directory(testkit::Host("/Users/Shared/Built/Addresses.app")));

    // A byte that is not UTF-8 cannot even reach the builder: the description is no JSON then.
    const std::string withByte = R"({"name": "Addresses", "text": {"targetFolder": "P", "options": "O,http://)"
                                 "\xFF" R"(/a.zip"}})";
    EXPECT_EQ(testkit::RunBuilder(withByte, "/Users/Shared/Byte", output), 1) << output;
    EXPECT_NE(output.find("JSON syntax error"), std::string::npos) << output;
}
