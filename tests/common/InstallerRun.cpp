#include "tests/common/InstallerRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace testkit {
namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

class ChildInstaller : public RunningInstaller {
public:
    explicit ChildInstaller(QProcess& p) : p_(p) {}
    bool Running() override { return p_.state() == QProcess::Running && !p_.waitForFinished(0); }
    void Terminate() override { p_.terminate(); }
    void Kill() override { p_.kill(); }

private:
    QProcess& p_;
};

}  // namespace

InstallerRun RunInstaller(const std::string& executable, const InstallerRunOptions& options) {
    static int counter = 0;
    fs::path dir = fs::path(ScratchHost()) / ("run-" + std::to_string(++counter));
    fs::create_directories(dir);
    fs::path script = dir / "script.txt", transcript = dir / "transcript.txt", journal = dir / "journal.txt";
    std::ofstream(script, std::ios::binary) << options.script;

    InstallerRun run;
    run.screenshots = (dir / "screenshots").string();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNO_MAC_ROOT", Q(RootHost()));
    env.insert("VARNO_WINDOW_SCRIPT", Q(script.string()));
    if (options.acceptByDefault) env.insert("VARNO_WINDOW_SCRIPT_DEFAULT", "accept");
    else env.remove("VARNO_WINDOW_SCRIPT_DEFAULT");
    env.insert("VARNO_TRANSCRIPT", Q(transcript.string()));
    env.insert("VARNO_SCREENSHOT_DIR", Q(run.screenshots));
    env.insert("VARNO_JOURNAL", Q(journal.string()));
    env.insert("VARNO_CLIPBOARD_FILE", Q((dir / "clipboard.txt").string()));
    env.insert("VARNO_NO_BROWSER", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [k, v] : options.env) env.insert(Q(k), Q(v));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(Q(dir.string()));
    child.start(Q(Host(executable)), {});
    if (!child.waitForStarted(-1)) {
        run.output = "did not start: " + child.errorString().toStdString();
        return run;
    }
    if (options.whileRunning) {
        ChildInstaller running(child);
        options.whileRunning(running);
    }
    child.waitForFinished(-1);
    run.output = child.readAll().toStdString();
    run.crashed = child.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : child.exitCode();
    if (options.afterExit) options.afterExit();
    run.transcript = Slurp(transcript);
    run.journal = Slurp(journal);
    run.clipboard = Slurp(dir / "clipboard.txt");
    return run;
}

}  // namespace testkit
